/*
 * Answers the local web API's requests. One route table, built at construction, feeds both the
 * listener's mount and the body rules, so a path and its rule cannot drift apart. An edit passes
 * the gate, runs start_edit() and has its result turned into JSON or a status. When a token is
 * needed, the edit also remembers the device's server address, which the later oauth request uses
 * to redirect the page. That address map is shared between requests and has its own mutex.
 */
#include "api/endpoints.h"

#include <variant>

#include "api/api_const.h"
#include "api/body_rules.h"
#include "api/error_const.h"
#include "api/responses.h"
#include "api/validate_tool.h"
#include "cloud/cfs.h"
#include "cloud/url_encoding.h"
#include "core/config/version.h"
#include "core/log/log.h"
#include "core/os/run_async.h"
#include "diagnostics/log_tag.h"
#include "editing/cleanup.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "engine/log_tag.h"
#include "storage/db.h"
#include "storage/keystore.h"
#include "storage/keystore_error.h"

namespace tandril::api {

using client_const::CTX_CLIENT;

namespace {

// Lets std::visit take one lambda per result kind.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets `Overloaded{...}` take its template arguments from the lambdas, whose types have no names
// to write. C++17 needs this guide for an aggregate.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The edit the checked body asks for. Exactly the texts the rule checked:
// a path changed after its check (a strip that drops characters the rule
// saw) is not the path checked. The rule has already trimmed "user".
editing::EditRequest edit_request(const Json& body) {
    editing::EditRequest request;
    request.cfs_url = body["cfs_url"].get<std::string>();
    request.cfs_path = body["fs_path"].get<std::string>();
    request.user = body["user"].get<std::string>();
    // Cookies travel on as JSON text; when the member is absent, the request keeps its default.
    if (body.contains("cookies") && body["cookies"].is_object())
        request.cookies = body["cookies"].dump();
    return request;
}

// Tells a token that was never stored from one that no longer works. The device id goes along
// because oauth() refuses a request without it.
Json token_needed_answer(const editing::TokenNeeded& needed) {
    const bool missing = needed.reason == editing::TokenNeeded::Reason::Missing;
    const ApiError error =
        missing
            ? ApiError{error_const::OAUTH_TOKEN_NOT_FOUND, error_const::OAUTH_TOKEN_NOT_FOUND_MSG}
            : ApiError{error_const::OAUTH_TOKEN_INVALID, error_const::OAUTH_TOKEN_INVALID_MSG};
    return get_failure_response({error}, Json{{"device_id", needed.device_id}});
}

}  // namespace

// routes() reads services_.domain_check, so services_ must be initialised first. Members are
// initialised in the order the class declares them, not in the order written here.
Endpoints::Endpoints(EndpointServices services)
    : services_(std::move(services)), routes_(routes()) {}

// The last field is the rule for the request's body; nullopt means the endpoint has none to check.
std::vector<Endpoints::Route> Endpoints::routes() const {
    return {
        {"version", {"OPTIONS", "GET"}, &Endpoints::version, std::nullopt},
        {"terminate", {"OPTIONS", "POST"}, &Endpoints::terminate, std::nullopt},
        {"oauth", {"OPTIONS", "GET"}, &Endpoints::oauth, std::nullopt},
        {"status", {"OPTIONS", "POST"}, &Endpoints::status, status_body_rule()},
        {"edit", {"OPTIONS", "POST"}, &Endpoints::edit, edit_body_rule(services_.domain_check)},
    };
}

Mount Endpoints::mount() {
    Mount m;
    m.path = api_const::MOUNT_PATH;
    // Each endpoint copies the handler pointer but keeps `this`, so this object must outlive the
    // mount.
    for (const Route& route : routes_) {
        m.endpoints.push_back(Endpoint{
            route.name, route.methods,
            [this, handler = route.handler](const httplib::Request& req, httplib::Response& res) {
                (this->*handler)(req, res);
            }});
    }
    return m;
}

BodyRules Endpoints::body_rules() const {
    BodyRules rules;
    // The keys are full paths, such as "/tandril/edit". Routes without a rule get no entry.
    for (const Route& route : routes_)
        if (route.body_rule)
            rules.emplace(std::string(api_const::MOUNT_PATH) + "/" + route.name, *route.body_rule);
    return rules;
}

void Endpoints::version(const httplib::Request&, httplib::Response& res) {
    send_json(res, success(Json{{"tandril", Json{{"version", meta::get_version_details()}}}}));
}

void Endpoints::terminate(const httplib::Request& req, httplib::Response& res) {
    // Whatever non-empty value is given counts, so "force=0" forces too. This way out skips the
    // cleanup and the engine's orderly exit, and sets no answer.
    if (!req.get_param_value("force").empty()) {
        log::error("Force quit Tandril.", CTX_CLIENT);
        services_.force_exit();
        return;
    }
    editing::cleanup(services_.edit);
    services_.exit_engine();
    send_json(res, success());
}

std::string Endpoints::oauth_redirect_target(const std::string& cfs_url,
                                             const std::string& redirect_url) {
    std::string encoded = cloud::quote_path(redirect_url);
    // "." is not encoded, so ".evil.example/x" after "https://acme.example"
    // would name another host; as a path it stays on the service's host.
    if (encoded.empty() || encoded.front() != '/') encoded.insert(encoded.begin(), '/');
    return cfs_url + encoded;
}

void Endpoints::oauth(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("access_token") || !req.has_param("device_id") ||
        !req.has_param("redirect_url")) {
        res.status = api_const::HTTP_BAD_REQUEST;
        return;
    }
    const std::string access_token = req.get_param_value("access_token");
    const std::string device_id = req.get_param_value("device_id");
    const std::string redirect_url = req.get_param_value("redirect_url");

    // An unknown device, or one lacking a user name or server address, is turned away before its
    // token is stored.
    const storage::DeviceUser user = services_.db.get_user_with_device_id(device_id);
    if (!user.username || !user.fs_url) {
        log::error("Device was not found for {!r}", CTX_CLIENT, device_id);
        res.status = api_const::HTTP_NOT_FOUND;
        return;
    }
    try {
        services_.keystore.set_access_token(device_id, access_token);
    } catch (const storage::KeystoreError& e) {
        log::error("Cannot store the access token of {!r}: {}", CTX_CLIENT, device_id,
                   std::string(e.what()));
        res.status = api_const::HTTP_SERVER_ERROR;
        return;
    }
    // The background task holds its own copy of `api`, since this handler can return before the
    // task runs.
    auto api = services_.cfs.get_brolda_obj(*user.username, *user.fs_url);
    // Not awaited: the page is redirected at once, and the record is only
    // housekeeping (it logs its own failures).
    run_async(std::string(client_const::CTX_TRACKING) + "_ASYNC",
              [api] { api->post_device_tracking_info(); });

    // The address comes from an earlier edit that was answered with "token needed". Without one
    // the page gets a 500, although the token has been stored by then.
    const std::optional<std::string> cfs_url = remembered_cfs_url(device_id);
    if (!cfs_url) {
        res.status = api_const::HTTP_SERVER_ERROR;
        return;
    }
    const std::string target = oauth_redirect_target(*cfs_url, redirect_url);
    log::info("Redirecting to: {!r}", CTX_CLIENT, target);
    res.set_redirect(target, 302);
}

void Endpoints::status(const httplib::Request& req, httplib::Response& res) {
    // The validate tool has checked the body: "tokens" is a list of integers.
    const Json body = checked_body(req);
    // Tokens for which the store has no entry are left out, so the answer can be shorter than the
    // list asked for and must not be matched to it by position.
    Json entries = Json::array();
    for (const Json& token : body["tokens"]) {
        const auto value = token.get<std::int64_t>();
        // The range is tested before the cast to 32 bits: 4294967296 would otherwise wrap to 0 and
        // ask about a different file.
        if (value < 0 || value > 0xffffffffLL) continue;  // no file has such a token
        if (auto entry = services_.store.get_and_clear_webui_refresh_status(
                static_cast<std::uint32_t>(value)))
            entries.push_back(std::move(*entry));
    }
    send_json(res, success(Json{{"file_status", std::move(entries)}}));
}

void Endpoints::remember_device(const std::string& device_id, const std::string& cfs_url) {
    // Requests can be served on several threads at once. A later address for the same device
    // replaces the earlier one.
    std::lock_guard lock(device_mutex_);
    device_fs_map_[device_id] = cfs_url;
}

std::optional<std::string> Endpoints::remembered_cfs_url(const std::string& device_id) {
    std::lock_guard lock(device_mutex_);
    const auto it = device_fs_map_.find(device_id);
    if (it == device_fs_map_.end()) return std::nullopt;
    // Returned as a copy, so the caller can use it after the lock is gone.
    return it->second;
}

void Endpoints::edit(const httplib::Request& req, httplib::Response& res) {
    // The validate tool has checked the body against the edit rule.
    const editing::EditRequest request = edit_request(checked_body(req));
    // Held until the answer is written, so a second request for the same file waits here. The key
    // compares the exact texts: two spellings of one URL do not wait for each other.
    EditGate::Pass pass(edit_gate_, {request.cfs_url, request.cfs_path});
    // Only a successful start is shared. If the request waited for failed, this one finds no
    // answer and starts its own edit.
    if (auto answer = pass.overlapping_answer()) {
        log::info("Edit of {!r} joined the one in progress", CTX_CLIENT, request.cfs_path);
        send_json(res, *answer);
        return;
    }
    const auto result = editing::start_edit(
        editing::EditStartServices{services_.edit, services_.store, services_.keystore,
                                   services_.temp_folder, services_.open_file},
        request);
    answer_edit(result, request.cfs_url, res, pass);
}

void Endpoints::answer_edit(const editing::EditStartResult& result, const std::string& cfs_url,
                            httplib::Response& res, EditGate::Pass& pass) {
    // One lambda for each kind of result: a kind added to the variant without a lambda here fails
    // to compile.
    std::visit(Overloaded{
                   [&](const editing::EditStarted& started) {
                       const Json answer = success(Json{{"token", started.token}});
                       // Must happen while the pass is held, as a waiting request looks for the
                       // answer as soon as it gets the lock.
                       pass.share(answer);
                       send_json(res, answer);
                   },
                   [&](const editing::EditBusy&) {
                       // A busy file is reported with a plain "reason" instead of the error list
                       // that the other failures use.
                       send_json(res, Json{{"status", "failure"},
                                           {"reason", error_const::FILE_BUSY_REASON}});
                   },
                   [&](const editing::TokenNeeded& needed) {
                       // The oauth hand-over that follows redirects the page back
                       // to this server.
                       remember_device(needed.device_id, cfs_url);
                       send_json(res, token_needed_answer(needed));
                   },
                   [&](const editing::FileNotFoundOnServer&) {
                       send_json(res, get_failure_response({{error_const::FILE_NOT_FOUND,
                                                             error_const::FILE_NOT_FOUND_MSG}}));
                   },
                   [&](const editing::ServerFailed& failed) {
                       // Passes on the status the server gave, or 500 when there was none, and
                       // writes no JSON.
                       res.status = failed.status.value_or(api_const::HTTP_SERVER_ERROR);
                   },
               },
               result);
}

}  // namespace tandril::api
