#include "engine/request_body.h"

#include <algorithm>
#include <memory>

namespace tandril::request_body {

namespace {
constexpr const char* CONNECTION = "Connection";
constexpr const char* CLOSE = "close";
}  // namespace

bool announced_too_long(const httplib::Request& req, size_t limit) {
    if (!req.has_header("Content-Length")) return false;
    return req.get_header_value<uint64_t>("Content-Length") > limit;
}

bool carries_body(const httplib::Request& req) {
    return req.has_header("Transfer-Encoding") ||
           req.get_header_value<uint64_t>("Content-Length") > 0;
}

bool read_by_listener(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

Body read(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit) {
    Body body;
    size_t seen = 0;
    auto within_limit = [&](size_t n) {
        seen += n;
        if (seen <= limit) return true;
        body.outcome = Body::Outcome::too_long;
        return false;
    };
    bool ok = false;
    if (req.is_multipart_form_data()) {
        ok = reader([](const httplib::MultipartFormData&) { return true; },
                    [&](const char*, size_t n) { return within_limit(n); });
    } else {
        ok = reader([&](const char* data, size_t n) {
            if (!within_limit(n)) return false;
            body.text.append(data, n);
            return true;
        });
    }
    if (!ok && body.outcome == Body::Outcome::complete) body.outcome = Body::Outcome::broken;
    if (body.outcome != Body::Outcome::complete) body.text.clear();
    return body;
}

void close_after(httplib::Response& res) {
    res.headers.erase(CONNECTION);
    res.set_header(CONNECTION, CLOSE);
}

void enforce_close(httplib::Response& res) {
    if (res.get_header_value(CONNECTION) != CLOSE) return;
    // httplib adds Keep-Alive only when it means to read another request.
    if (!res.has_header("Keep-Alive")) return;
    res.headers.erase("Keep-Alive");
    // httplib ends the connection when a content provider reports a failure,
    // and calls the provider only when the body field is empty. The headers
    // are final by now (Content-Length was set from the body), so this
    // provider writes the whole body and then fails: the client gets a
    // complete answer, and nothing after it on the connection is read. An
    // empty body gets a length of one that is never written, only so that
    // the provider runs at all.
    auto text = std::make_shared<const std::string>(std::move(res.body));
    res.body.clear();
    res.content_length_ = std::max<size_t>(text->size(), 1);
    res.content_provider_ = [text](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset < text->size()) sink.write(text->data() + offset, text->size() - offset);
        return false;
    };
}

}  // namespace tandril::request_body
