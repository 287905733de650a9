#pragma once
// The answer to one request. The client "enters" it before the transfer and
// "leaves" it afterwards, whether the transfer worked or not; leaving
// finishes the body: a download is moved to its final name, a normal body is
// read into memory, a streamed body is left for the caller to read once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_client/body_handle.h"
#include "cloud/http_client/header_callback.h"
#include "cloud/http_client/http_const.h"
#include "core/text/json_text.h"

namespace tandril::http {

class Request;

class Response {
  public:
    Response(std::shared_ptr<const Request> request, bool stream,
             std::optional<std::filesystem::path> download_to_path = std::nullopt);
    ~Response();
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    const std::shared_ptr<const Request>& request() const { return request_; }
    bool stream() const { return stream_; }
    const std::optional<std::filesystem::path>& download_to_path() const {
        return download_to_path_;
    }

    // Scope of the transfer.
    void enter();
    void leave();

    // Body bytes from libcurl's write callback; false stops the transfer.
    bool write(std::string_view bytes);
    // The most body bytes write() takes; past them it refuses (and says so
    // through over_limit()), which stops the transfer. None: no limit.
    void limit_body(std::optional<std::uint64_t> max_bytes) { body_limit_ = max_bytes; }
    const std::optional<std::uint64_t>& body_limit() const { return body_limit_; }
    bool over_limit() const { return over_limit_; }
    HeaderCallback& header_callback() { return header_callback_; }
    // A download's checksum (get_checksum's value) of the bytes written to
    // its file; none for a body kept in memory or before the transfer.
    std::optional<std::string> download_checksum();

    long status_code = 0;
    std::string content_type;
    const CaseInsensitiveDict<std::string>& headers() const { return header_callback_.headers; }

    // The whole body; filled once (the empty string for an empty body).
    // Throws HTTPClientError when the body was already consumed by
    // iter_content or went to a download file.
    const std::string& content();
    // Hands the body over in chunks of at most `chunk_size` bytes, then
    // closes it: a body can be iterated once.
    void iter_content(const std::function<void(std::string_view)>& consume,
                      std::size_t chunk_size = ITER_CHUNK_SIZE);
    // The body parsed as JSON; HTTPClientError "Response is not JSON
    // serializable" when it is not JSON (an empty body included).
    Json json();

  private:
    void open_body();

    std::shared_ptr<const Request> request_;
    bool stream_ = false;
    std::optional<std::filesystem::path> download_to_path_;
    HeaderCallback header_callback_;
    std::unique_ptr<SpooledBody> spool_;
    std::unique_ptr<DownloadFile> download_;
    std::optional<std::string> content_;
    std::optional<std::uint64_t> body_limit_;
    std::uint64_t received_ = 0;
    bool over_limit_ = false;
    bool left_ = false;
};

}  // namespace tandril::http
