// Trust endpoints: the signed domain statement and the agent's certificate
// renewal endpoint.

#include <chrono>
#include <filesystem>
#include <fstream>

#include "services.h"
#include "util.h"

namespace tandril::sandbox {

using json = nlohmann::json;

namespace {

constexpr const char* kKeyRevision = "1";

void domain_statement(Services& s, Request& req, Response& res) {
    // A missing revision and a wrong one get the same 404, and both are rejected before the host
    // is looked up.
    auto revision = req.params.find("revision");
    if (revision == req.params.end() || revision->second != kKeyRevision)
        throw HttpError(404, "unknown key revision");
    if (!s.statements.knows(req.host)) throw HttpError(404, "no statement for this host");
    res.json(200, s.statements.response_body(req.host));
}

// Reduces an entity tag to its bare text so it can be compared with a plain digest: W/"abc" and
// "abc" both become abc, while text without quotes is only trimmed. The size test keeps a lone
// quote from counting as both ends.
std::string unquote(const std::string& text) {
    std::string t = trim(text);
    if (t.rfind("W/", 0) == 0) t = t.substr(2);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

void certificate(Services& s, Request& req, Response& res) {
    CertState state;
    {
        // The state is copied under the shared lock, so the file reading and hashing below do not
        // hold up other handlers.
        std::lock_guard lock(s.mutex);
        state = s.cert;
    }
    // Tested before the file is opened, so this answer does not depend on the file being readable.
    if (state.gone) throw HttpError(410, "certificate updates are not required");
    std::ifstream in(state.file, std::ios::binary);
    if (!in) throw HttpError(500, "cannot read the certificate file");
    std::string body = slurp(in);
    Digest md5("MD5");
    md5.update(body.data(), body.size());
    std::string sum = md5.hex_final();
    // The tag is derived from the content, so replacing the file with identical bytes keeps it,
    // even though the modification time changes.
    res.set_header("ETag", "\"" + sum + "\"");
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(state.file, ec);
    // Failing to get the time costs only this header; the certificate is still served.
    if (!ec) {
        auto sys = std::chrono::file_clock::to_sys(mtime);
        res.set_header(
            "Last-Modified",
            http_date(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys)));
    }
    auto match = req.header("If-None-Match");
    // Both headers are already set at this point, so the 304 carries them as well, but no body.
    if (match && unquote(*match) == sum) {
        res.status = 304;
        return;
    }
    res.text(200, body, "application/x-pem-file");
}

}  // namespace

// The handlers keep a reference to the services, which must therefore outlive the router.
void add_trust_routes(Router& router, Services& s) {
    router.add("GET", "/rest/public/1.0/workgroup/signature",
               [&s](Request& req, Response& res) { domain_statement(s, req, res); });
    router.add("GET", "/tandril/2.X/cert",
               [&s](Request& req, Response& res) { certificate(s, req, res); });
}

void add_sentry_routes(Router& router, Services& s) {
    for (const char* kind : {"store", "envelope"}) {
        router.add("POST", std::string("/api/{num}/") + kind + "/",
                   [&s, kind](Request& req, Response& res) {
                       s.sentry.receive(req, res, req.captures.at(0), kind);
                   });
    }
}

}  // namespace tandril::sandbox
