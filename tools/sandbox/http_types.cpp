/*
 * Looks headers up without regard to case, collects a streamed request body into a string and
 * fills in responses. json() and text() both go through set_header(), so a second call replaces
 * the content type instead of adding another.
 */
#include "http_types.h"

#include "http_codec.h"
#include "util.h"

namespace tandril::sandbox {

std::optional<std::string> find_header(const Headers& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::string Request::read_body(size_t limit) const {
    std::string out;
    if (!body) return out;
    char buf[16 * 1024];
    while (size_t got = body->read(buf, sizeof buf)) {
        // Checked before appending, so the string never outgrows the limit; a body of exactly
        // `limit` bytes passes.
        if (out.size() + got > limit) throw HttpError(413, "request body too large");
        out.append(buf, got);
    }
    return out;
}

void Response::set_header(const std::string& name, const std::string& value) {
    for (auto& [key, old] : headers) {
        if (iequals(key, name)) {
            old = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void Response::json(int code, const std::string& text) {
    status = code;
    set_header("Content-Type", "application/json");
    body = text;
    // A file that is still set would take the place of the text.
    file.reset();
}

void Response::text(int code, const std::string& content, const std::string& type) {
    status = code;
    set_header("Content-Type", type);
    body = content;
    file.reset();
}

}  // namespace tandril::sandbox
