/*
 * Carries one answer's body from the transfer to its reader, through either a download file or a
 * spool. The sink is opened on entering, filled and counted during the transfer, and finished on
 * leaving. A body that is not streamed is then held in memory and can be read repeatedly, while a
 * streamed one waits in the spool.
 */
#include "cloud/http_client/response.h"

#include "cloud/http_client/exceptions.h"

namespace tandril::http {

Response::Response(std::shared_ptr<const Request> request, bool stream,
                   std::optional<std::filesystem::path> download_to_path)
    : request_(std::move(request)),
      stream_(stream),
      download_to_path_(std::move(download_to_path)) {}

Response::~Response() = default;

void Response::enter() {
    open_body();
}

void Response::open_body() {
    // Entering again keeps the sink and the bytes already in it.
    if (spool_ || download_) return;
    if (download_to_path_) {
        download_ = std::make_unique<DownloadFile>(*download_to_path_, DOWNLOAD_SUFFIX);
    } else {
        spool_ = std::make_unique<SpooledBody>(SPOOL_MAX_MEMORY);
    }
}

bool Response::write(std::string_view bytes) {
    // Subtracting avoids an overflow of the sum, but needs a limit that is not below received_, so
    // it is set before the first write. With a limit of 8 and 6 received, 2 more bytes pass, while
    // a piece of 3 is refused whole.
    if (body_limit_ && bytes.size() > *body_limit_ - received_) {
        over_limit_ = true;
        return false;
    }
    received_ += bytes.size();
    if (download_) return download_->write(bytes);
    if (spool_) return spool_->write(bytes);
    return false;
}

void Response::leave() {
    if (left_) return;
    // Set before the work, so a second call does nothing even if finishing throws.
    left_ = true;
    if (download_) {
        download_->finish();
        return;
    }
    if (!stream_ && spool_) content();
}

std::optional<std::string> Response::download_checksum() {
    if (!download_) return std::nullopt;
    return download_->checksum();
}

const std::string& Response::content() {
    if (content_) return *content_;
    if (download_) throw HTTPClientError("the body of a download is in its file");
    if (!spool_ || spool_->closed()) throw HTTPClientError("the response body was already read");
    std::string all;
    all.reserve(spool_->size());
    iter_content([&](std::string_view chunk) { all.append(chunk); });
    // Assigned only after the loop, because iter_content() switches to the in-memory path once
    // content_ has a value.
    content_ = std::move(all);
    return *content_;
}

void Response::iter_content(const std::function<void(std::string_view)>& consume,
                            std::size_t chunk_size) {
    // Before either path: a zero step would never leave the in-memory loop.
    if (chunk_size == 0) chunk_size = ITER_CHUNK_SIZE;
    if (content_) {
        // Already in memory: hand out the same bytes again.
        for (std::size_t pos = 0; pos < content_->size(); pos += chunk_size) {
            // substr() shortens the last piece: 25000 bytes in steps of 10240 arrive as 10240,
            // 10240 and 4520.
            consume(std::string_view(*content_).substr(pos, chunk_size));
        }
        return;
    }
    if (download_) throw HTTPClientError("the body of a download is in its file");
    if (!spool_ || spool_->closed()) throw HTTPClientError("the response body was already read");
    spool_->rewind();
    while (true) {
        std::string chunk = spool_->read(chunk_size);
        if (chunk.empty()) break;
        consume(chunk);
    }
    // Not reached when `consume` throws: the spool is then left open, and a later call rewinds it
    // and starts over.
    spool_->close();
}

Json Response::json() {
    Json parsed = Json::parse(content(), nullptr, false);
    if (parsed.is_discarded()) {
        throw HTTPClientError("Response is not JSON serializable", request_);
    }
    return parsed;
}

}  // namespace tandril::http
