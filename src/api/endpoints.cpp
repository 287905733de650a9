#include "api/endpoints.h"

#include <system_error>

#include "api/api_const.h"
#include "api/error_const.h"
#include "api/responses.h"
#include "api/validate_tool.h"
#include "cloud/cfs.h"
#include "cloud/http_client/exceptions.h"
#include "cloud/identity.h"
#include "cloud/url_encoding.h"
#include "core/config/version.h"
#include "core/log/log.h"
#include "core/os/run_async.h"
#include "core/text/random_string.h"
#include "core/text/uuid.h"
#include "desktop/notify.h"
#include "desktop/notify_const.h"
#include "diagnostics/log_tag.h"
#include "diagnostics/scope.h"
#include "editing/cleanup.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/readme_file.h"
#include "engine/log_tag.h"
#include "storage/db.h"
#include "storage/keystore.h"
#include "storage/keystore_error.h"

namespace tandril::api {

namespace fs = std::filesystem;
using client_const::CTX_CLIENT;

namespace {

void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

Endpoints::Endpoints(EndpointServices services) : services_(std::move(services)) {}

Mount Endpoints::mount() {
    Mount m;
    m.path = api_const::MOUNT_PATH;
    auto add = [&](const char* name, std::vector<std::string> methods,
                   void (Endpoints::*handler)(const httplib::Request&, httplib::Response&)) {
        m.endpoints.push_back(
            Endpoint{name, std::move(methods),
                     [this, handler](const httplib::Request& req, httplib::Response& res) {
                         (this->*handler)(req, res);
                     }});
    };
    add("version", {"OPTIONS", "GET"}, &Endpoints::version);
    add("terminate", {"OPTIONS", "POST"}, &Endpoints::terminate);
    add("oauth", {"OPTIONS", "GET"}, &Endpoints::oauth);
    add("status", {"OPTIONS", "POST"}, &Endpoints::status);
    add("edit", {"OPTIONS", "POST"}, &Endpoints::edit);
    return m;
}

void Endpoints::version(const httplib::Request&, httplib::Response& res) {
    send_json(res, success(Json{{"tandril", Json{{"version", meta::get_version_details()}}}}));
}

void Endpoints::terminate(const httplib::Request& req, httplib::Response& res) {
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

std::string Endpoints::local_file_name(const std::string& cfs_path) {
    return cfs_path.substr(cfs_path.rfind('/') + 1);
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
    auto api = services_.cfs.get_brolda_obj(*user.username, *user.fs_url);
    // Not awaited: the page is redirected at once, and the record is only
    // housekeeping (it logs its own failures).
    run_async(std::string(client_const::CTX_TRACKING) + "_ASYNC",
              [api] { api->post_device_tracking_info(); });

    std::optional<std::string> cfs_url;
    {
        std::lock_guard lock(device_mutex_);
        const auto it = device_fs_map_.find(device_id);
        if (it != device_fs_map_.end()) cfs_url = it->second;
    }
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
    Json entries = Json::array();
    for (const Json& token : body["tokens"]) {
        const auto value = token.get<std::int64_t>();
        if (value < 0 || value > 0xffffffffLL) continue;  // no file has such a token
        if (auto entry = services_.store.get_and_clear_webui_refresh_status(
                static_cast<std::uint32_t>(value)))
            entries.push_back(std::move(*entry));
    }
    send_json(res, success(Json{{"file_status", std::move(entries)}}));
}

void Endpoints::remember_device(const std::string& device_id, const std::string& cfs_url) {
    std::lock_guard lock(device_mutex_);
    device_fs_map_[device_id] = cfs_url;
}

void Endpoints::edit(const httplib::Request& req, httplib::Response& res) {
    // The validate tool has checked the body: the three texts are there.
    const Json body = checked_body(req);
    EditGate::Pass pass(edit_gate_,
                        {body["cfs_url"].get<std::string>(), body["fs_path"].get<std::string>()});
    if (auto answer = pass.overlapping_answer()) {
        log::info("Edit of {!r} joined the one in progress", CTX_CLIENT,
                  body["fs_path"].get<std::string>());
        send_json(res, *answer);
        return;
    }
    edit_body(body, res, pass);
}

void Endpoints::edit_body(const Json& body, httplib::Response& res, EditGate::Pass& pass) {
    // Exactly the texts the rule checked: a path changed after its check
    // (a strip that drops characters the rule saw) is not the path checked.
    // The rule has already trimmed "user".
    const std::string cfs_path = body["fs_path"].get<std::string>();
    const std::string cfs_url = body["cfs_url"].get<std::string>();
    const std::string user = body["user"].get<std::string>();
    const std::string cookies =
        body.contains("cookies") && body["cookies"].is_object() ? body["cookies"].dump() : "{}";

    if (services_.db.is_file_busy(cfs_url, cfs_path)) {
        log::warn("File is in use on local machine: {!r}", CTX_CLIENT, cfs_path);
        send_json(res, Json{{"status", "failure"}, {"reason", error_const::FILE_BUSY_REASON}});
        return;
    }
    std::string device_id;
    if (auto known = services_.db.get_uuid(user, cfs_url)) {
        device_id = *known;
    } else {
        device_id = generate_uuid();
        services_.db.add_cfs_user(user, cfs_url, device_id);
    }
    auto scope =
        diagnostics::push_scope(user, cloud::get_brolda_domain(cfs_url).value_or(""), device_id);
    try {
        services_.keystore.get_access_token(device_id);
    } catch (const storage::KeystoreError& e) {
        log::info("OAuth token needed for the user {!r}: {}", CTX_CLIENT, user,
                  std::string(e.what()));
        remember_device(device_id, cfs_url);
        send_json(res, get_failure_response({{error_const::OAUTH_TOKEN_NOT_FOUND,
                                              error_const::OAUTH_TOKEN_NOT_FOUND_MSG}},
                                            Json{{"device_id", device_id}}));
        return;
    }
    log::info("Editing: {!r}, {}", CTX_CLIENT, cfs_path, user);
    const std::string file_name = local_file_name(cfs_path);
    const fs::path folder = services_.temp_folder() / get_random_string();
    if (!fs::create_directory(folder))
        throw std::runtime_error("edit folder exists already: " + folder.string());
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path local = folder / fs::u8path(file_name);
    log::info("Downloading to: {!r}", CTX_CLIENT, local);
    desktop::send_message(notify_const::NoticeKind::Downloading, file_name);

    cloud::DownloadAnswer answer;
    try {
        const auto local_user_id = services_.db.get_cfs_local_user_id(user, cfs_url);
        if (local_user_id) services_.db.set_cookies(*local_user_id, cookies);
        auto api = services_.cfs.get_brolda_obj(user, cfs_url);
        api->set_cookies(cookies);
        answer = api->download(cfs_path, local);
    } catch (const http::ConnectionError& e) {
        log::warn("Error occurred while downloading file: {!r}: {}", CTX_CLIENT, cfs_path,
                  std::string(e.what()));
        remove_folder(folder);
        desktop::send_message(notify_const::NoticeKind::DownloadFailed, file_name);
        res.status = api_const::HTTP_SERVER_ERROR;
        return;
    } catch (const std::exception& e) {
        log::exception("Error occurred while downloading file: {!r}: {}", CTX_CLIENT, cfs_path,
                       std::string(e.what()));
        remove_folder(folder);
        desktop::send_message(notify_const::NoticeKind::DownloadFailed, file_name);
        res.status = api_const::HTTP_SERVER_ERROR;
        return;
    }

    using Outcome = cloud::DownloadAnswer::Outcome;
    if (answer.outcome == Outcome::Done) {
        const auto local_user_id = services_.db.get_cfs_local_user_id(user, cfs_url).value_or(-1);
        try {
            services_.store.delete_file(local.string(), local_user_id);
        } catch (const std::exception& e) {
            log::error("Error deleting {!r} from DB: {}", CTX_CLIENT, cfs_path,
                       std::string(e.what()));
            remove_folder(folder);
            desktop::send_message(notify_const::NoticeKind::DownloadFailed, file_name);
            res.status = api_const::HTTP_SERVER_ERROR;
            return;
        }
        const std::uint32_t token =
            services_.store.add_file(local.string(), cfs_path, local_user_id);
        create_readme(folder, file_name, ReadmeFacts{local.string(), cfs_path, user, cfs_url});
        try {
            services_.open_file(local);
        } catch (const std::exception& e) {
            log::error("Error occurred while opening {!r} file: {}", CTX_CLIENT, local,
                       std::string(e.what()));
            desktop::send_message(notify_const::NoticeKind::DownloadFailed, file_name);
        }
        const Json answer_body = success(Json{{"token", token}});
        pass.share(answer_body);
        send_json(res, answer_body);
        return;
    }
    remove_folder(folder);
    if (answer.outcome == Outcome::Unauthorised) {
        log::error("OAuth token of {!r} user for {} is invalid", CTX_CLIENT, user, cfs_url);
        remember_device(device_id, cfs_url);
        send_json(res, get_failure_response({{error_const::OAUTH_TOKEN_INVALID,
                                              error_const::OAUTH_TOKEN_INVALID_MSG}},
                                            Json{{"device_id", device_id}}));
        return;
    }
    if (answer.outcome == Outcome::NotFound) {
        log::error("File not found on server: {!r}", CTX_CLIENT, cfs_path);
        send_json(res, get_failure_response(
                           {{error_const::FILE_NOT_FOUND, error_const::FILE_NOT_FOUND_MSG}}));
        return;
    }
    // The server's own error status, when it is one, reaches the page.
    const long status = answer.reply.status;
    res.status =
        status >= 400 && status <= 599 ? static_cast<int>(status) : api_const::HTTP_SERVER_ERROR;
}

}  // namespace tandril::api
