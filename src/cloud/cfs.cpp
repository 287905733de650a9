/*
 * Builds and sends the HTTP requests of one user to one file server. The constructor loads the
 * device identity and the cookies, then creates a client that fetches its token through a callback
 * to get_access_token(). File and lock calls combine get_url(), get_common_headers() and
 * transfer_options(), which adds a copy of the current cookies; the housekeeping calls fill their
 * own options and leave the cookies out. set_cookies() may replace the cookie map while requests
 * are being prepared, so a mutex guards it.
 */
#include "cloud/cfs.h"

#include <stdexcept>
#include <system_error>

#include "cloud/http_client/exceptions.h"
#include "cloud/http_client/header_log.h"
#include "cloud/identity.h"
#include "cloud/log_tag.h"
#include "cloud/url_encoding.h"
#include "core/files/file_stream.h"
#include "core/files/mime_types.h"
#include "core/log/format_value.h"
#include "core/log/log.h"
#include "storage/db.h"
#include "storage/keystore_error.h"

namespace tandril::cloud {

namespace {

const char* const kContext = client_const::CTX_API_CFS;

// The search resumes behind the inserted value, so a value that contains the placeholder itself
// can't make the loop run forever. The placeholder must not be empty, since an empty one is found
// at every position.
std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
    for (auto pos = text.find(placeholder); pos != std::string::npos;
         pos = text.find(placeholder, pos + value.size())) {
        text.replace(pos, placeholder.size(), value);
    }
    return text;
}

// Values that are not strings are kept as their JSON text: {"a": "x", "n": 5, "t": true} gives
// a=x, n=5 and t=true. Malformed text throws from the parse, before any cookie is built.
http::Cookies cookies_from_json(std::string_view text) {
    const Json parsed = Json::parse(text.begin(), text.end());
    if (!parsed.is_object()) {
        throw Json::type_error::create(302, "cookies must be a JSON object", &parsed);
    }
    http::Cookies cookies;
    for (const auto& [name, value] : parsed.items()) {
        cookies.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return cookies;
}

// Text made of white space alone comes back empty.
std::string trim(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// A byte text rendered the way log readers know it from the rest of the
// agent's lines: b'...'.
std::string bytes_repr(const std::string& bytes) {
    return "b" + FormatValue(bytes).repr();
}

// One file transfer as its watch sees it: the progress of the transfer's
// direction, and an end that counts as failed unless the caller said
// otherwise (an exception, say).
class WatchedTransfer {
  public:
    // Must be built after the options and before the request that uses them, because it hooks the
    // progress callback into the caller's options. The callbacks hold a plain pointer to the
    // watch, so the request has to be over when this object goes. Without watchers, or when
    // begin() gives no watch, the options stay untouched and the other methods do nothing.
    WatchedTransfer(const TransferWatchers* watchers, TransferDirection direction,
                    const std::filesystem::path& local_path, http::RequestOptions& options)
        : watch_(watchers ? watchers->begin(direction, local_path.filename().string()) : nullptr) {
        if (!watch_) return;
        TransferWatch* watch = watch_.get();
        if (direction == TransferDirection::Download) {
            options.progress = [watch](const http::TransferCounts& counts) {
                watch->progress(counts.down_now, counts.down_total);
            };
        } else {
            options.progress = [watch](const http::TransferCounts& counts) {
                watch->progress(counts.up_now, counts.up_total);
            };
        }
    }
    // Reached without end() when the request throws; the watch is then told of a failure instead
    // of being left open.
    ~WatchedTransfer() {
        if (watch_ && !ended_) watch_->end(false);
    }
    WatchedTransfer(const WatchedTransfer&) = delete;
    WatchedTransfer& operator=(const WatchedTransfer&) = delete;

    // Only the first call counts, and it also keeps the destructor from reporting a second end.
    void end(bool ok) {
        if (watch_ && !ended_) watch_->end(ok);
        ended_ = true;
    }

  private:
    std::unique_ptr<TransferWatch> watch_;
    bool ended_ = false;
};

}  // namespace

// The identity is read first and may be absent: the object is still usable, but get_access_token()
// then gives nothing and the device header is left out. Cookies start as an empty map, so
// cookies() has something to copy even when none are stored or the stored ones can't be read.
Brolda::Brolda(std::string user, std::string cfs_url, bool development, storage::Database& db,
               TokenReader read_token, http::TransportSettings transport,
               http::RequestTimeout limits, std::shared_ptr<const TransferWatchers> watchers,
               std::uint64_t download_limit)
    : user_(std::move(user)),
      cfs_url_(std::move(cfs_url)),
      api_(development ? API_PUBLIC : API_PRIVATE),
      read_token_(std::move(read_token)),
      download_limit_(download_limit),
      watchers_(std::move(watchers)),
      cookies_(std::make_shared<const http::Cookies>()) {
    uuid_ = db.get_uuid(user_, cfs_url_);
    if (const auto local_user_id = db.get_cfs_local_user_id(user_, cfs_url_)) {
        try {
            if (auto stored = db.get_cookies(*local_user_id)) set_cookies(*stored);
        } catch (const std::exception& e) {
            // Unreadable cookies cost the user a fresh sign-in, not the edit.
            log::warn("Cannot read the stored cookies of {!r}: {}", kContext, user_, e.what());
        }
    }
    // The callback keeps a pointer to this object. That holds because the mutex member makes the
    // class neither copyable nor movable, and the client is owned by the object itself.
    auto source = [this]() { return get_access_token(); };
    http_client_ = std::make_unique<http::HTTPClient>(
        std::move(transport), std::make_shared<http::OAuth2>(source), limits);
}

// Parsing comes before the lock and the swap. Bad text therefore throws with the old cookies still
// in place, and readers wait only for a pointer assignment.
void Brolda::set_cookies(std::string_view text) {
    auto fresh = std::make_shared<const http::Cookies>(cookies_from_json(text));
    std::lock_guard lock(cookies_mutex_);
    cookies_ = std::move(fresh);
}

// Returns a copy made under the lock, so a request keeps the cookies it started with even if
// set_cookies() runs meanwhile.
http::Cookies Brolda::cookies() const {
    std::lock_guard lock(cookies_mutex_);
    return *cookies_;
}

std::optional<std::string> Brolda::get_access_token() const {
    try {
        // Thrown only to reach the handler below, so a missing identity and a failing token store
        // end alike: one error line and no token.
        if (!uuid_) throw storage::KeystoreError(storage::kTokenNotFound);
        return read_token_(*uuid_);
    } catch (const std::exception& e) {
        log::error("Cannot read {!r} access token for {!r}: {}", kContext, user_, cfs_url_,
                   e.what());
        return std::nullopt;
    }
}

http::Headers Brolda::get_common_headers() const {
    http::Headers headers;
    headers.set("User-Agent", get_user_agent_string());
    // Without a device identity there is nothing true to send.
    if (uuid_) headers.set("Brolda-Client-Id", *uuid_);
    headers.set("X-Brolda-Action-Source", "TANDRIL");
    headers.set("Connection", "Keep-Alive");
    return headers;
}

// The path is percent-encoded and filled in last, so nothing inside it is taken for another
// placeholder. An absent identity or path becomes empty text: server "host" with template
// "/a/%(uuid)s/%(cfs_path)s", uuid 7 and no path gives "host/a/7/" behind the https scheme.
std::string Brolda::get_url(std::string_view url_template,
                            std::optional<std::string_view> cfs_path) const {
    std::string url = cfs_url_ + std::string(url_template);
    url = replace_all(std::move(url), "%(api)s", api_);
    url = replace_all(std::move(url), "%(uuid)s", uuid_.value_or(""));
    url = replace_all(std::move(url), "%(cfs_path)s", cfs_path ? quote_path(*cfs_path) : "");
    // A scheme already in the server's address is kept, plain http included; https is added only
    // where there is none. The test is case-sensitive.
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) return url;
    return "https://" + url;
}

http::RequestOptions Brolda::transfer_options() const {
    http::RequestOptions options;
    options.cookies = cookies();
    options.timeout = TRANSFER_CONNECT_TIMEOUT;
    return options;
}

// A status other than 200 is no exception: the watch ends as failed, the headers are logged and
// the response is still returned, so the caller must check the status before using the local file.
// With a 404, for example, the file may hold the server's error text.
std::shared_ptr<http::Response> Brolda::get_file(std::string_view cfs_path,
                                                 const std::filesystem::path& local_path) {
    const std::string url = get_url(URL_UPLOAD_DOWNLOAD, cfs_path);
    http::RequestOptions options = transfer_options();
    options.download_to_path = local_path;
    options.max_body = download_limit_;
    log::info("get_file to local_path: {0} from {1}", kContext, local_path, url);
    log::info("get_file url: {0} and cookies {1}", kContext, url,
              http::cookie_names(options.cookies));
    http::Headers headers = get_common_headers();
    WatchedTransfer watched(watchers_.get(), TransferDirection::Download, local_path, options);
    auto response = http_client_->get(url, headers, options);
    watched.end(response->status_code == http::HTTP_OK);
    if (response->status_code != http::HTTP_OK) {
        log::error("get_file failure: ({0}){1}", kContext, response->status_code,
                   http::headers_for_log(response->headers()));
    }
    return response;
}

std::shared_ptr<http::Response> Brolda::post_file(std::string_view cfs_path,
                                                  const std::filesystem::path& local_path) {
    const std::string url = get_url(URL_UPLOAD_DOWNLOAD, cfs_path);
    http::RequestOptions options = transfer_options();
    log::info("post_file from local_path: {0}", kContext, local_path);
    log::info("post_file url: {0} and cookies {1}", kContext, url,
              http::cookie_names(options.cookies));
    // Opened before the watch begins, so a file that can't be read throws without a transfer ever
    // being announced to the watchers.
    auto file = std::make_shared<InputFileStream>(local_path);
    if (!*file) {
        // A failed stream open need not set errno. ENOENT stands in for 0, which would otherwise
        // read as success in the error's text.
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                "cannot open " + local_path.string());
    }
    http::Headers headers = get_common_headers();
    // The type is guessed from the server path, not from the local file, whose name may differ.
    headers.set("Content-Type",
                platform::guess_mime_type(cfs_path).value_or("application/octet-stream"));
    headers.set("Accept", "application/json");
    WatchedTransfer watched(watchers_.get(), TransferDirection::Upload, local_path, options);
    auto response = http_client_->post(url, http::StreamBody{file}, headers, options);
    // Only 200 counts as success for the watch; a 201 or 204 ends it as failed, while the caller
    // gets the response either way.
    watched.end(response->status_code == http::HTTP_OK);
    log::info("returned post_file: {0}", kContext, response->status_code);
    return response;
}

// Takes its options from transfer_options(), so the cookies are read anew for each call. The
// status is left to the caller.
std::shared_ptr<http::Response> Brolda::post_json(const std::string& url, Json body) {
    http::Headers headers = get_common_headers();
    headers.set("Content-Type", "application/json");
    headers.set("Accept", "application/json");
    return http_client_->post(url, std::move(body), headers, transfer_options());
}

std::shared_ptr<http::Response> Brolda::lock_file(std::string_view cfs_path,
                                                  std::string_view lock_token, long timeout) {
    log::info("lock_file at cfs_path: {0}", kContext, cfs_path);
    return post_json(
        get_url(URL_LOCK_UNLOCK, cfs_path),
        {{"action", "lock"}, {"lock_timeout", timeout}, {"lock_token", std::string(lock_token)}});
}

std::shared_ptr<http::Response> Brolda::unlock_file(std::string_view cfs_path,
                                                    std::string_view lock_token) {
    log::info("unlock_file at cfs_path: {0}", kContext, cfs_path);
    return post_json(get_url(URL_LOCK_UNLOCK, cfs_path), {{"action", "unlock"},
                                                          {"lock_timeout", LOCK_TIMEOUT},
                                                          {"lock_token", std::string(lock_token)}});
}

// Sent as a POST whose body names GET as the method, which lets the path travel in the JSON.
std::shared_ptr<http::Response> Brolda::get_file_metadata(std::string_view cfs_path) {
    log::info("file metadata at cfs_path: {0}", kContext, cfs_path);
    // The path goes in the body as it is: only URLs are percent-encoded.
    return post_json(get_url(URL_FILE_METADATA),
                     {{"_method", "GET"}, {"path", std::string(cfs_path)}});
}

// Without an identity nothing is sent, since the record would belong to no device. A failed
// exchange or a status other than 200 ends in a warning, so a caller can't tell it from success.
void Brolda::post_device_tracking_info() {
    if (!uuid_) {
        log::error("uuid not found for user: {0} cfs: {1}", kContext, user_, cfs_url_);
        return;
    }
    const std::string url = get_url(URL_DEVICE_TRACKING);
    log::info("post_device_tracking_info: {0}", kContext, *uuid_);
    const HostInfo host = get_host_info();
    Json payload = Json::object();
    payload["deviceType"] = std::string(SHORT_APP_NAME);
    payload["clientType"] = host.product_code;
    payload["clientVersion"] = version_text();
    payload["clientOs"] = host.os;
    payload["description"] = host.host_name;
    // Logged before the request, because the payload is moved into it below and must not be read
    // afterwards.
    log::info("Tracking: {0}", kContext, python_json(payload));
    try {
        http::Headers headers = get_common_headers();
        headers.set("Content-Type", "application/json");
        http::RequestOptions options;
        options.timeout = TRANSFER_CONNECT_TIMEOUT;
        auto response = http_client_->post(url, std::move(payload), headers, options);
        if (response->status_code != http::HTTP_OK) {
            log::warn("Cannot post device tracking info: {}", kContext, response->status_code);
        }
    } catch (const std::exception& e) {
        log::warn("Cannot post device tracking info: {}", kContext, e.what());
    }
}

// Offline means a network failure or a wrong answer, such as a login page served with status 200;
// hence the content is compared as well as the status. White space around the content is ignored,
// so a trailing newline in the check file does no harm.
bool Brolda::is_online() {
    try {
        http::Headers headers{{"Connection", "close"}, {"Accept-Encoding", "*"}};
        http::RequestOptions options;
        // The check goes out without the token, so a missing or unreadable token can't make the
        // server look offline.
        options.use_auth = false;
        options.timeout = HOUSEKEEPING_CONNECT_TIMEOUT;
        options.skip_logs = true;
        auto response = http_client_->get(get_url(URL_ONLINE_CHECK), headers, options);
        const std::string content = trim(response->content());
        if (response->status_code == http::HTTP_OK && content == ONLINE_CHECK_CONTENT) return true;
        log::warn("Unexpected ping status code or content(first 50 bytes): {status_code} {content}",
                  kContext, arg("status_code", response->status_code),
                  arg("content", bytes_repr(content.substr(0, 50))));
        return false;
    } catch (const http::RequestException& e) {
        log::info("Failed ping: {ex}", kContext, arg("ex", e.what()));
        return false;
    } catch (const std::exception& e) {
        // Not a network failure: better to carry on as online than to hold
        // every upload back on a fault of our own.
        log::exception("Cannot ping: {ex}", kContext, arg("ex", e.what()));
        return true;
    }
}

// Nothing means that no settings were obtained, whether the exchange threw or the status was not
// 200; the log line tells which.
std::optional<Json> Brolda::get_server_settings() {
    // Declared outside the try so that the answer can be judged after it. Past the handlers it is
    // set, because both of them return.
    std::shared_ptr<http::Response> response;
    try {
        http::Headers headers = get_common_headers();
        headers.set("Brolda-Client-Revision", get_client_revision());
        headers.set("Accept", "application/json");
        headers.set("Connection", "close");
        http::RequestOptions options;
        options.timeout = HOUSEKEEPING_CONNECT_TIMEOUT;
        response = http_client_->get(get_url(URL_SERVER_SETTINGS), headers, options);
    } catch (const http::RequestException& e) {
        log::info("Failed while getting server settings: {ex}", kContext, arg("ex", e.what()));
        return std::nullopt;
    } catch (const std::exception& e) {
        log::exception("Cannot get server settings: {ex}", kContext, arg("ex", e.what()));
        return std::nullopt;
    }
    if (response->status_code != http::HTTP_OK) {
        log::warn("Cannot get server settings: {status_code}", kContext,
                  arg("status_code", response->status_code));
        return std::nullopt;
    }
    // Stands outside the try, so a 200 answer of the wrong shape reaches the caller as an
    // exception and isn't mistaken for a failed exchange.
    return response->json().at("settings");
}

}  // namespace tandril::cloud
