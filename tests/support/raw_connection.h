#pragma once
// One TCP connection to a local listener, with or without TLS, that sends
// bytes exactly as given (no HTTP client in between to fix them) and reads
// whatever comes back until the other side closes the connection.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace tandril::test {

class RawConnection {
  public:
    // Connects to 127.0.0.1:`port`; with `tls`, also makes the handshake
    // (server name `server_name`, the certificate is not checked).
    RawConnection(int port, bool tls, const std::string& server_name = "tandril.localhost");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Connected, and for TLS the handshake done.
    bool ok() const { return ok_; }
    bool send(const std::string& bytes);
    // Reads until `until` is in what has arrived, the peer closes the
    // connection or `limit` passes.
    std::string read_until(const std::string& until, std::chrono::milliseconds limit);
    // Reads until the peer closes the connection or `limit` passes;
    // `closed` tells which.
    std::string read_to_end(std::chrono::milliseconds limit, bool* closed = nullptr);

  private:
    // One read: >0 bytes, 0 the peer closed, -1 nothing yet.
    int read_some(char* buffer, int size, int wait_ms);

    int fd_ = -1;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
    bool ok_ = false;
};

// The status codes of the HTTP answers in `raw`, in order.
std::vector<int> answer_statuses(const std::string& raw);

}  // namespace tandril::test
