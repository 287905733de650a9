// The admin API under /_sandbox/: journal, faults, tokens, locks, clock,
// seeded files, settings, devices, Sentry answers, certificate and domain
// statement switches. It is neither journaled nor subject to faults.

#include "http_codec.h"
#include "services.h"
#include "util.h"

namespace tandril::sandbox {

using json = nlohmann::json;

namespace {

// Answers 200 with the given JSON, or {"status":"ok"} when a route has nothing to report. Failures
// take another way out: routes throw HttpError, which handle() in connection.cpp turns into the
// error answer.
void ok(Response& res, const json& body = json({{"status", "ok"}})) {
    res.json(200, body.dump());
}

// Reads an optional decimal query parameter. A missing or empty one gives the fallback, so
// "?since=" means the same as leaving it out.
uint64_t number_param(const Request& req, const char* name, uint64_t fallback) {
    auto it = req.params.find(name);
    if (it == req.params.end() || it->second.empty()) return fallback;
    char* end = nullptr;
    uint64_t value = std::strtoull(it->second.c_str(), &end, 10);
    // strtoull stops at the first character it can't use, so the end pointer must stand at the
    // terminator. "12" passes, while "12x" stops at the x and gives 400 instead of a silent 12.
    if (*end != '\0') throw HttpError(400, std::string("bad number: ") + name);
    return value;
}

void add_journal(Router& r, Services& s) {
    r.add("GET", "/_sandbox/journal", [&s](Request& req, Response& res) {
        // With no query this reads from 0 with a limit of 100000. A bad number throws before the
        // journal is touched.
        std::string lines =
            s.journal.read(number_param(req, "since", 0), number_param(req, "limit", 100000));
        res.text(200, lines, "application/x-ndjson");
        res.set_header("X-Sandbox-Journal-Last", std::to_string(s.journal.last_seq()));
    });
    r.add("DELETE", "/_sandbox/journal", [&s](Request&, Response& res) {
        s.journal.clear();
        ok(res);
    });
}

void add_faults(Router& r, Services& s) {
    r.add("GET", "/_sandbox/faults", [&s](Request&, Response& res) { ok(res, s.faults.list()); });
    // Answers with the rule that add() returned. serve_one() asks for a matching fault on each
    // request outside the admin API, so a new rule can strike from the next one on.
    r.add("POST", "/_sandbox/faults",
          [&s](Request& req, Response& res) { ok(res, to_json(s.faults.add(json_body(req)))); });
    r.add("DELETE", "/_sandbox/faults", [&s](Request&, Response& res) {
        s.faults.clear();
        ok(res);
    });
    r.add("DELETE", "/_sandbox/faults/{num}", [&s](Request& req, Response& res) {
        if (!s.faults.remove(std::stoi(req.captures.at(0)))) throw HttpError(404, "no such fault");
        ok(res);
    });
}

void add_tokens(Router& r, Services& s) {
    r.add("GET", "/_sandbox/tokens", [&s](Request&, Response& res) { ok(res, s.tokens.list()); });
    r.add("POST", "/_sandbox/tokens", [&s](Request& req, Response& res) {
        json body = json_body(req);
        std::string user = body.value("user", "sandbox-user");
        // The caller may choose the token: {"user":"ann","access_token":"t1"} registers t1 for ann
        // and echoes it. This branch returns early and does not read device_id.
        if (body.contains("access_token")) {
            s.tokens.add(user, body["access_token"].get<std::string>());
            ok(res, {{"access_token", body["access_token"]}, {"user", user}});
            return;
        }
        // Without a chosen token the store issues one, and the answer is the caller's way to learn
        // it. A missing device_id is passed as an empty string.
        TokenInfo info = s.tokens.issue(user, body.value("device_id", ""));
        ok(res, {{"access_token", info.token}, {"user", info.user}});
    });
    r.add("DELETE", "/_sandbox/tokens/{seg}", [&s](Request& req, Response& res) {
        // The token travels as a path segment, so its escapes must be undone before it can equal
        // the stored text.
        if (!s.tokens.revoke(percent_decode(req.captures.at(0))))
            throw HttpError(404, "no such token");
        ok(res);
    });
}

void add_locks_and_clock(Router& r, Services& s) {
    r.add("GET", "/_sandbox/locks", [&s](Request&, Response& res) { ok(res, s.locks.list()); });
    r.add("POST", "/_sandbox/locks/expire", [&s](Request& req, Response& res) {
        // The body is optional here. No Content-Length, or "0", stands for an empty object,
        // because parsing an empty text as JSON would fail; path then defaults to an empty string.
        json body =
            req.header("Content-Length").value_or("0") == "0" ? json::object() : json_body(req);
        ok(res, {{"expired", s.locks.expire(body.value("path", ""))}});
    });
    r.add("GET", "/_sandbox/clock", [&s](Request&, Response& res) {
        ok(res, {{"now", s.clock.now_s()}, {"offset", s.clock.offset()}});
    });
    r.add("POST", "/_sandbox/clock", [&s](Request& req, Response& res) {
        json body = json_body(req);
        // The order matters when both members are sent: the offset replaces the old one, then the
        // advance adds to it. {"offset":100,"advance":60} ends at 160; {"advance":60} alone moves
        // an offset of 30 to 90.
        if (body.contains("offset")) s.clock.set_offset(body["offset"].get<int64_t>());
        if (body.contains("advance")) s.clock.advance(body["advance"].get<int64_t>());
        ok(res, {{"now", s.clock.now_s()}, {"offset", s.clock.offset()}});
    });
}

void add_files(Router& r, Services& s) {
    r.add("GET", "/_sandbox/files", [&s](Request&, Response& res) { ok(res, s.storage.list()); });
    // PUT /_sandbox/files/<path>[?readonly=1]: a new version from the raw body.
    r.add("PUT", "/_sandbox/files{rest}", [&s](Request& req, Response& res) {
        // The route has no slash before {rest}, so the capture keeps the leading slash of the
        // path, the same form the file server routes use.
        std::string path = percent_decode(req.captures.at(0));
        // Unlike upload() in cfs_routes.cpp, this asks for no token and checks neither locks nor
        // the read-only flag, so a test can replace any file. The digest is a callback because it
        // depends on the bytes that store() has yet to read.
        auto stored = s.storage.store(
            path, [&req](char* b, size_t n) { return req.body->read(b, n); },
            [&req] { return req.body->sha224(); });
        // Leaving the parameter out doesn't touch the flag; "1" sets it and any other value clears
        // it.
        if (req.params.count("readonly"))
            s.storage.set_readonly(path, req.params["readonly"] == "1");
        ok(res, {{"path", path},
                 {"version", stored.version},
                 {"size", stored.size},
                 {"sha224", stored.sha224}});
    });
}

// s.mutex guards settings and devices, which the file server routes use from other requests. Each
// route holds it until the JSON is written out, so no answer shows a half-made change.
void add_state(Router& r, Services& s) {
    r.add("GET", "/_sandbox/settings", [&s](Request&, Response& res) {
        std::lock_guard lock(s.mutex);
        ok(res, s.settings);
    });
    r.add("POST", "/_sandbox/settings", [&s](Request& req, Response& res) {
        // The body is read before the mutex is taken; otherwise a slow client would block every
        // route that needs it.
        json body = json_body(req);
        std::lock_guard lock(s.mutex);
        // A merge patch changes only the members it names, and null removes one: {"a":1,"b":2}
        // patched with {"b":null,"c":3} becomes {"a":1,"c":3}. Arrays are replaced whole.
        s.settings.merge_patch(body);
        ok(res, s.settings);
    });
    r.add("GET", "/_sandbox/devices", [&s](Request&, Response& res) {
        std::lock_guard lock(s.mutex);
        ok(res, s.devices);
    });
    r.add("GET", "/_sandbox/health", [&s](Request&, Response& res) {
        ok(res, {{"status", "ok"}, {"hosts", s.options.hosts}, {"now", s.clock.now_s()}});
    });
}

void add_sentry_admin(Router& r, Services& s) {
    r.add("GET", "/_sandbox/sentry", [&s](Request&, Response& res) {
        ok(res, {{"answer", s.sentry.config()}, {"received", s.sentry.received()}});
    });
    r.add("POST", "/_sandbox/sentry", [&s](Request& req, Response& res) {
        s.sentry.configure(json_body(req));
        ok(res, s.sentry.config());
    });
    r.add("DELETE", "/_sandbox/sentry", [&s](Request&, Response& res) {
        s.sentry.clear();
        // The same as posting {}: the answer configuration is set anew from an empty object.
        s.sentry.configure(json::object());
        ok(res);
    });
}

void add_trust_admin(Router& r, Services& s) {
    r.add("GET", "/_sandbox/cert", [&s](Request&, Response& res) {
        std::lock_guard lock(s.mutex);
        ok(res, {{"file", s.cert.file}, {"gone", s.cert.gone}});
    });
    r.add("POST", "/_sandbox/cert", [&s](Request& req, Response& res) {
        json body = json_body(req);
        std::lock_guard lock(s.mutex);
        // The current value serves as the default, so a member left out keeps its state:
        // {"gone":true} leaves the file as it was.
        s.cert.gone = body.value("gone", s.cert.gone);
        s.cert.file = body.value("file", s.cert.file);
        ok(res, {{"file", s.cert.file}, {"gone", s.cert.gone}});
    });
    r.add("GET", "/_sandbox/signature",
          [&s](Request&, Response& res) { ok(res, s.statements.describe()); });
    // {"host": H, "subject": {...}} signs that subject for H; "tamper": true
    // changes it after signing; "access_host" adds or changes a host.
    r.add("POST", "/_sandbox/signature", [&s](Request& req, Response& res) {
        // Ordered JSON keeps the subject's members as the caller sent them; plain json would sort
        // them by key and so change the text to be signed.
        nlohmann::ordered_json body = ordered_json_body(req);
        std::string host = to_lower(body.value("host", ""));
        if (host.empty()) throw HttpError(400, "host is required");
        // An unknown host is added first, even without an access_host, so that the override below
        // has a host to apply to.
        if (body.contains("access_host") || !s.statements.knows(host))
            s.statements.add_host(host, body.value("access_host", ""));
        // Built from this request alone: without "subject" none is set, and without "tamper" it is
        // false, whatever an earlier request asked for.
        StatementOverride over;
        if (body.contains("subject")) over.subject = body["subject"];
        over.tamper = body.value("tamper", false);
        s.statements.set_override(host, over);
        ok(res, s.statements.describe());
    });
    r.add("DELETE", "/_sandbox/signature", [&s](Request&, Response& res) {
        s.statements.clear_overrides();
        ok(res);
    });
}

}  // namespace

// Each path added here must begin with "/_sandbox/", since is_admin() in connection.cpp tests that
// prefix to keep requests out of the journal and away from faults. The handlers hold the services
// by reference, so these must outlive the router.
void add_admin_routes(Router& router, Services& services) {
    add_journal(router, services);
    add_faults(router, services);
    add_tokens(router, services);
    add_locks_and_clock(router, services);
    add_files(router, services);
    add_state(router, services);
    add_sentry_admin(router, services);
    add_trust_admin(router, services);
}

}  // namespace tandril::sandbox
