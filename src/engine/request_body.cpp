/*
 * Judges from the headers whether a request has a body and whether it is too long, reads it under
 * a byte limit, and marks responses that end their connection. The limit applies to the announced
 * length and again to the bytes that arrive, which covers chunked bodies.
 */
#include "engine/request_body.h"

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
        // With a limit of 10, pieces of 6 and 4 bytes pass; one more byte makes 11 and stops the
        // reader.
        seen += n;
        if (seen <= limit) return true;
        body.outcome = Body::Outcome::too_long;
        return false;
    };
    bool ok = false;
    // Multipart content is counted but not kept, so text stays empty.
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
    // The reader also fails when the limit stopped it, so too_long must not be overwritten.
    if (!ok && body.outcome == Body::Outcome::complete) body.outcome = Body::Outcome::broken;
    if (body.outcome != Body::Outcome::complete) body.text.clear();
    return body;
}

void close_after(httplib::Response& res) {
    // set_header adds beside an existing value, and closes() reads just one.
    res.headers.erase(CONNECTION);
    res.set_header(CONNECTION, CLOSE);
}

bool closes(const httplib::Response& res) {
    return res.get_header_value(CONNECTION) == CLOSE;
}

}  // namespace tandril::request_body
