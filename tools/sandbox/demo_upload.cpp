// POST /demo/upload?name=NAME: the demo page's "Add a file". The raw body
// becomes the first version of /Uploads/NAME. The name must be a plain file
// name (no folder parts, no "." or "..", no control characters, UTF-8, at
// most 255 bytes), the body at most --upload-limit bytes, and a file that
// exists already is never replaced (409), so an upload cannot touch another
// folder or anything a user stored or edited.

#include <cstdint>

#include "http_codec.h"
#include "services.h"
#include "util.h"

namespace tandril::sandbox {

namespace {

constexpr size_t kMaxNameBytes = 255;

// Why `name` cannot be an uploaded file's name, or nullptr when it can.
const char* refuse_name(const std::string& name) {
    if (name.empty()) return "a file name is required";
    if (name.size() > kMaxNameBytes) return "the file name is longer than 255 bytes";
    if (name == "." || name == "..") return "the file name cannot be . or ..";
    for (unsigned char c : name) {
        if (c == '/' || c == '\\') return "the file name cannot contain / or \\";
        if (c < 0x20 || c == 0x7f) return "the file name cannot contain control characters";
    }
    if (!is_valid_utf8(name)) return "the file name is not UTF-8";
    return nullptr;
}

void upload(Services& s, Request& req, Response& res) {
    auto name_param = req.params.find("name");
    const std::string name = name_param == req.params.end() ? "" : name_param->second;
    if (const char* why = refuse_name(name)) throw HttpError(400, why);
    const uint64_t limit = s.options.upload_limit;
    const std::string too_large = "the file is larger than " + std::to_string(limit) + " bytes";
    // A declared length over the limit is refused before any byte is read;
    // a chunked body is cut off (and its partial file removed) at the limit.
    if (auto declared = req.body->declared_length(); declared && *declared > limit)
        throw HttpError(413, too_large);
    const std::string path = std::string(kUploadFolder) + name;
    const std::string exists = "a file named " + name + " exists already";
    if (s.storage.get(path)) throw HttpError(409, exists);
    uint64_t received = 0;
    auto stored = s.storage.create(
        path,
        [&](char* buf, size_t n) {
            size_t got = req.body->read(buf, n);
            received += got;
            if (received > limit) throw HttpError(413, too_large);
            return got;
        },
        [&req] { return req.body->sha224(); });
    if (!stored) throw HttpError(409, exists);  // it appeared while this body arrived
    res.json(200, nlohmann::json({{"path", path},
                                  {"version", stored->version},
                                  {"size", stored->size},
                                  {"sha224", stored->sha224}})
                      .dump());
}

}  // namespace

void add_demo_upload(Router& router, Services& s) {
    router.add("POST", "/demo/upload", [&s](Request& req, Response& res) { upload(s, req, res); });
}

}  // namespace tandril::sandbox
