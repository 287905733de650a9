#pragma once
// HTTP/1.1 wire format over a TLS stream: the request head, streamed request
// bodies (Content-Length or chunked, with 100-continue) and response writing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http_types.h"
#include "tls.h"
#include "util.h"

namespace tandril::sandbox {

class InputBuffer {
  public:
    explicit InputBuffer(TlsStream& stream) : stream_(stream), data_(64 * 1024) {}
    // One line without its CRLF; nullopt at end of stream. Throws HttpError
    // 431 when the line is longer than `limit`.
    std::optional<std::string> read_line(size_t limit);
    // Up to `size` bytes, buffered bytes first; 0 at end of stream.
    size_t read(char* out, size_t size);

  private:
    bool fill();
    TlsStream& stream_;
    std::vector<char> data_;
    size_t pos_ = 0, len_ = 0;
};

// Reads the request line and headers; nullopt when the peer closed the
// connection before a new request. Throws HttpError 400 for malformed heads.
std::optional<Request> read_request_head(InputBuffer& in);

// The request body as a stream. It hashes every byte it hands out and keeps
// the first `capture_limit` bytes for the journal.
class BodyStream {
  public:
    BodyStream(InputBuffer& in, const Request& request, std::function<bool()> send_continue,
               size_t capture_limit);
    // Up to `size` bytes; 0 at the end of the body. Throws IoError when the
    // peer goes away or the chunked framing is broken.
    size_t read(char* out, size_t size);
    void drain();
    bool complete() const { return done_; }
    // The client waits for "100 Continue" that was never sent.
    bool continue_pending() const { return expect_continue_ && !continued_ && !done_; }
    uint64_t received() const { return received_; }
    std::optional<uint64_t> declared_length() const { return length_; }
    bool chunked() const { return chunked_; }
    const std::string& captured() const { return captured_; }
    bool capture_overflow() const { return received_ > capture_limit_; }
    std::string sha224();

  private:
    size_t read_raw(char* out, size_t size);
    bool next_chunk();
    InputBuffer& in_;
    std::function<bool()> send_continue_;
    bool chunked_ = false;
    std::optional<uint64_t> length_;
    uint64_t remaining_ = 0;  // in the current chunk or the whole body
    bool done_ = false;
    bool expect_continue_ = false;
    bool continued_ = false;
    uint64_t received_ = 0;
    size_t capture_limit_;
    std::string captured_;
    Digest digest_{"SHA-224"};
    std::optional<std::string> sha_;
};

struct IoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* reason_phrase(int status);

// The status line and headers, adding Content-Length (or chunked framing
// when the length is unknown) and Connection: close when asked.
std::string format_head(const Response& response, std::optional<uint64_t> length, bool close);

}  // namespace tandril::sandbox
