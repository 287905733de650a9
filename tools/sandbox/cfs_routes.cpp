// The cloud file server calls the agent makes: file content, locks,
// metadata, device tracking, the online check and the settings.

#include <chrono>

#include "http_codec.h"
#include "services.h"
#include "util.h"

namespace tandril::sandbox {

using json = nlohmann::json;

namespace {

// The caller's user; 401 (with a challenge) when the token is missing or bad.
std::string authorise(Services& s, const Request& req, Response& res) {
    // Set before the check because require_token() leaves by throwing, and error_response() copies
    // this header from the response made so far into the 401.
    res.set_header("WWW-Authenticate", "OAuth realm=\"tandril-sandbox\"");
    std::string user = require_token(s.tokens, req).user;
    // Success must not carry the challenge. This drops every header, so handlers call authorise()
    // before they set their own.
    res.headers.clear();
    return user;
}

// Turns a route capture into a storage path. Decoding comes first, so the checks see the real
// text: "/a%20b" becomes "/a b", while an empty path, one without a leading slash and the root
// itself give 400.
std::string cloud_path(const std::string& raw) {
    std::string path = percent_decode(raw);
    if (path.empty() || path[0] != '/' || path == "/") throw HttpError(400, "bad cloud path");
    return path;
}

// Writes the 403 directly instead of throwing HttpError, because error_response() keeps only Allow
// and WWW-Authenticate and would lose the error code header. Callers must return right after it.
void prohibited(Response& res, const std::string& why) {
    res.set_header("X-Brolda-ErrorCode", "prohibited");
    res.json(403, json({{"error", why}, {"status", 403}}).dump());
}

void download(Services& s, Request& req, Response& res) {
    authorise(s, req, res);
    std::string path = cloud_path(req.captures.at(0));
    // Stays empty without a version parameter, which asks the storage for the latest version.
    std::optional<uint64_t> version;
    if (req.params.count("version"))
        version = std::strtoull(req.params["version"].c_str(), nullptr, 10);
    auto file = s.storage.get(path, version);
    if (!file) throw HttpError(404, "no such file");
    res.set_header("Content-Type", "application/octet-stream");
    // The tag joins the version and the first 16 characters of the digest, as in "v3-" and those
    // characters. The quotes are part of the header's syntax.
    res.set_header("ETag",
                   "\"v" + std::to_string(file->version) + "-" + file->sha224.substr(0, 16) + "\"");
    res.set_header("Last-Modified", http_date(std::chrono::system_clock::from_time_t(file->mtime)));
    res.set_header("X-Brolda-File-Version", std::to_string(file->version));
    // Only the file's location and size are handed over. write_file_body() later reads it in
    // pieces, so a large file never sits in memory; the size also becomes the Content-Length and
    // must match the file.
    res.file = file->file;
    res.file_size = file->size;
}

// Every refusal comes before the first read of the body. A client that waits for "100 Continue"
// then never sends it, and serve_one() closes the connection instead of asking for it.
void upload(Services& s, Request& req, Response& res) {
    std::string user = authorise(s, req, res);
    std::string path = cloud_path(req.captures.at(0));
    auto latest = s.storage.get(path);
    // A path with no file yet has no flag to check and goes on, so an upload can create a file.
    if (latest && latest->readonly) return prohibited(res, "the file is read-only");
    auto lock = s.locks.current(path);
    // Only another user's lock blocks the upload; the owner needs no lock token here. The 423 is
    // written by hand because it names the owner, which an HttpError has no place for.
    if (lock && lock->owner != user) {
        res.json(423, json({{"error", "locked"}, {"lockedBy", lock->owner}}).dump());
        return;
    }
    auto stored = s.storage.store(
        path, [&req](char* buf, size_t n) { return req.body->read(buf, n); },
        [&req] { return req.body->sha224(); });
    res.json(200, json({{"path", path},
                        {"version", stored.version},
                        {"size", stored.size},
                        {"sha224", stored.sha224}})
                      .dump());
}

// A checked lock request: action is "lock" or "unlock", token is empty when none was sent, and
// timeout is in seconds.
struct LockRequest {
    std::string action, token;
    int timeout = 0;
};

// Tests each member's type itself, so a wrong one gets a 400 with a clear message rather than the
// JSON library's.
LockRequest parse_lock_request(const Services& s, const Request& req) {
    json body = json_body(req);
    LockRequest out;
    auto action = body.find("action");
    if (action == body.end() || !action->is_string()) throw HttpError(400, "missing action");
    out.action = action->get<std::string>();
    if (out.action != "lock" && out.action != "unlock") throw HttpError(400, "unknown action");
    auto token = body.find("lock_token");
    // The token may be left out, but one that is present must be a string; null is refused too.
    if (token != body.end() && !token->is_string()) throw HttpError(400, "lock_token is a text");
    if (token != body.end()) out.token = token->get<std::string>();
    auto timeout = body.find("lock_timeout");
    // Needed for unlocking as well. A text such as "30" and a fraction such as 30.0 are both
    // refused.
    if (timeout == body.end() || !timeout->is_number_integer())
        throw HttpError(400, "lock_timeout must be a whole number of seconds");
    out.timeout = timeout->get<int>();
    // Both ends are allowed: with a maximum of 600, 1 and 600 pass while 0 and 601 give 400.
    if (out.timeout < 1 || out.timeout > s.options.max_lock_timeout)
        throw HttpError(400, "lock_timeout out of range");
    return out;
}

void lock_or_unlock(Services& s, Request& req, Response& res) {
    std::string user = authorise(s, req, res);
    std::string path = cloud_path(req.captures.at(0));
    // Parsed before the file is looked up, so a bad body gives 400 even when the file doesn't
    // exist.
    LockRequest lr = parse_lock_request(s, req);
    auto file = s.storage.get(path);
    if (!file) throw HttpError(404, "no such file");
    // Sandbox time, which the admin API can shift. It goes out as server_time next to expires, so
    // a client can work out the time left without its own clock.
    const int64_t now = s.clock.now_s();
    if (lr.action == "unlock") {
        auto result = s.locks.unlock(path, lr.token);
        if (result.status == 404) throw HttpError(404, "no lock to release");
        if (result.status == 423) {
            res.json(423, json({{"error", "locked"}, {"lockedBy", result.lock.owner}}).dump());
            return;
        }
        res.json(200, json({{"result", "unlocked"}, {"lock_token", lr.token}}).dump());
        return;
    }
    // Checked only after the unlock branch, so a lock on a file that has since become read-only
    // can still be released.
    if (file->readonly) return prohibited(res, "the file is read-only");
    auto result = s.locks.lock(path, user, lr.token, lr.timeout);
    if (result.status == 423) {
        res.json(423, json({{"error", "locked"},
                            {"lockedBy", result.lock.owner},
                            {"expires", result.lock.expires}})
                          .dump());
        return;
    }
    res.json(200, json({{"lock_token", result.lock.token},
                        {"lock_timeout", result.lock.timeout},
                        {"expires", result.lock.expires},
                        {"server_time", now}})
                      .dump());
}

void metadata(Services& s, Request& req, Response& res) {
    std::string user = authorise(s, req, res);
    json body = json_body(req);
    auto path_it = body.find("path");
    if (path_it == body.end() || !path_it->is_string()) throw HttpError(400, "missing path");
    // This path comes from JSON and not from the URL, so it isn't percent-decoded and cloud_path()
    // doesn't fit.
    std::string path = path_it->get<std::string>();
    if (path.empty() || path[0] != '/') throw HttpError(400, "bad cloud path");
    auto file = s.storage.get(path);
    if (!file) throw HttpError(404, "no such file");
    auto lock = s.locks.current(path);
    // True for a writable file that is free or already locked by the caller. If ann holds the
    // lock, ann gets true and bob false; a read-only file gives false for both.
    bool can_lock = !file->readonly && (!lock || lock->owner == user);
    // The lock members are always present, with null when there is no lock. Wrapping both arms in
    // json gives the conditional one common type.
    json out = {{"path", path},
                {"size", file->size},
                {"version", file->version},
                {"sha224", file->sha224},
                {"readOnly", file->readonly},
                {"locked", lock.has_value()},
                {"lockedBy", lock ? json(lock->owner) : json(nullptr)},
                {"lockExpires", lock ? json(lock->expires) : json(nullptr)},
                {"canUserLockFile", can_lock}};
    res.json(200, out.dump());
}

void device_tracking(Services& s, Request& req, Response& res) {
    std::string user = authorise(s, req, res);
    std::string uuid = percent_decode(req.captures.at(0));
    json body = json_body(req);
    // All members are checked before the entry is touched, so a refused report leaves no trace in
    // the devices. A body that isn't an object contains no key and fails at the first one.
    for (const char* key :
         {"deviceType", "clientType", "clientVersion", "clientOs", "description"}) {
        if (!body.contains(key) || !body[key].is_string())
            throw HttpError(400, std::string("missing member ") + key);
    }
    std::lock_guard lock(s.mutex);
    // Creates the entry on a device's first report. The assignments below must come before
    // value(), which throws on a null entry; they turn it into an object.
    json& entry = s.devices[uuid];
    entry["record"] = body;
    entry["user"] = user;
    // Counts reports: 1 for the first, 2 for the next. The record itself is replaced each time,
    // while last_seen uses the real time and not the sandbox clock.
    entry["count"] = entry.value("count", 0) + 1;
    entry["last_seen"] = iso_time(std::chrono::system_clock::now());
    res.json(200, json({{"status", "ok"}}).dump());
}

void settings(Services& s, Request& req, Response& res) {
    authorise(s, req, res);
    // The admin API patches the same settings under this mutex, so a change shows up in the next
    // answer.
    std::lock_guard lock(s.mutex);
    res.json(200, json({{"settings", s.settings}}).dump());
}

}  // namespace

void add_cfs_routes(Router& router, Services& s) {
    // Adapts a plain handler function to the router's two-argument form. The pointer is copied,
    // but the services are held by reference and must outlive the router.
    auto bind = [&s](void (*fn)(Services&, Request&, Response&)) {
        return [&s, fn](Request& req, Response& res) { fn(s, req, res); };
    };
    // The agent uses "public-api" in development mode and "api" otherwise.
    for (std::string api : {"/api/v1/", "/public-api/v1/"}) {
        router.add("GET", api + "fs-content{rest}", bind(download));
        router.add("POST", api + "fs-content{rest}", bind(upload));
        router.add("POST", api + "fs{rest}", bind(lock_or_unlock));
    }
    router.add("POST", "/rest/public/1.0/fsi", bind(metadata));
    router.add("POST", "/rest/public/1.0/device/{seg}", bind(device_tracking));
    router.add("GET", "/v5/settings", bind(settings));
    // Answers without calling authorise(), so the online check works before the client has a
    // token.
    router.add("GET", "/downloads/test/br-client-check.txt",
               [](Request&, Response& res) { res.text(200, "Brolda Connect\n"); });
}

}  // namespace tandril::sandbox
