#pragma once
// The agent's vocabulary towards one cloud file server for one user:
// download, upload, lock, unlock, metadata, device tracking, online check
// and server settings. One Brolda object serves one (user, CFS URL) pair;
// BroldaCache hands out exactly one per pair.
//
// Two layers of calls: the wire calls (get_file, post_file, lock_file,
// unlock_file, get_file_metadata) send one request each and return the
// client's Response; the answer calls of FileServer (download, upload,
// lock, unlock) make the same requests and judge the answer for the edit
// engine (cloud/file_server.h). The three housekeeping calls (tracking,
// online check, settings) judge the answer themselves and never raise for a
// failed exchange. The access token is never held here: every request reads
// it from the token store, so a token stored meanwhile counts at once.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cfs_const.h"
#include "cloud/cfs_settings.h"
#include "cloud/file_server.h"
#include "cloud/http_client/client.h"
#include "cloud/transfer_watch.h"
#include "core/text/json_text.h"

namespace tandril::storage {
class Database;
}

namespace tandril::cloud {

// Reads the access token of a device identity; throws (KeystoreError or a
// credential store error) when there is no usable token.
using TokenReader = std::function<std::string(const std::string& device_id)>;

class Brolda : public FileServer {
  public:
    // Reads the pair's device identity and stored cookies from `db`.
    // `transport` serves every request of the object; `limits` is the
    // client's time-out pair (the default outside tests).
    // `watchers`, when given, sees every file download and upload;
    // `download_limit` is the most bytes get_file() takes.
    Brolda(std::string user, std::string cfs_url, bool development, storage::Database& db,
           TokenReader read_token, http::TransportSettings transport,
           http::RequestTimeout limits = http::REQUEST_TIMEOUT,
           std::shared_ptr<const TransferWatchers> watchers = nullptr,
           std::uint64_t download_limit = DOWNLOAD_LIMIT);

    const std::string& user() const { return user_; }
    const std::string& cfs_url() const override { return cfs_url_; }
    const std::optional<std::string>& uuid() const override { return uuid_; }
    const std::string& api() const { return api_; }
    http::HTTPClient& http_client() { return *http_client_; }

    // Replaces the cookie map by the JSON object in `text` (UTF-8). Throws
    // nlohmann::json::exception for malformed text or a non-object.
    void set_cookies(std::string_view text);
    http::Cookies cookies() const;

    // The token of this pair's device; nothing (with an error line) when
    // the store has none or cannot give it.
    std::optional<std::string> get_access_token() const;
    http::Headers get_common_headers() const;
    std::string get_url(std::string_view url_template,
                        std::optional<std::string_view> cfs_path = std::nullopt) const;

    // The body goes to `local_path` whatever the status. A body longer than
    // the download limit (a server that sends without end, or a gzip body
    // that inflates past it) ends the transfer with http::HTTPClientError.
    std::shared_ptr<http::Response> get_file(std::string_view cfs_path,
                                             const std::filesystem::path& local_path);
    // Streams the local file; throws std::system_error when it can't be opened.
    std::shared_ptr<http::Response> post_file(std::string_view cfs_path,
                                              const std::filesystem::path& local_path);
    std::shared_ptr<http::Response> lock_file(std::string_view cfs_path,
                                              std::string_view lock_token = "",
                                              long timeout = LOCK_TIMEOUT);
    std::shared_ptr<http::Response> unlock_file(std::string_view cfs_path,
                                                std::string_view lock_token);
    std::shared_ptr<http::Response> get_file_metadata(std::string_view cfs_path);

    // The answer calls (cfs_answers.cpp). download() is get_file() judged;
    // the others are FileServer's.
    DownloadAnswer download(std::string_view cfs_path, const std::filesystem::path& local_path);
    UploadAnswer upload(std::string_view cfs_path,
                        const std::filesystem::path& local_path) override;
    LockAnswer lock(std::string_view cfs_path, std::string_view lock_token) override;
    UnlockAnswer unlock(std::string_view cfs_path, std::string_view lock_token) override;

    // Never raises for the exchange; logs what went wrong.
    void post_device_tracking_info();
    // True when the server answers the check file with "Brolda Connect".
    // Never raises.
    bool is_online() override;
    // The "settings" object of the answer, or nothing when the exchange
    // failed or the status was not 200. A 200 answer that is not JSON raises
    // http::HTTPClientError; one without "settings" raises
    // nlohmann::json::out_of_range.
    std::optional<Json> get_server_settings();

  private:
    http::RequestOptions transfer_options() const;
    // A JSON call of the lock family: common headers, JSON content and
    // answer, cookies, the transfer time-out. `body` members keep their order.
    std::shared_ptr<http::Response> post_json(const std::string& url, Json body);

    std::string user_;
    std::string cfs_url_;
    std::optional<std::string> uuid_;
    std::string api_;
    TokenReader read_token_;
    std::uint64_t download_limit_;
    std::unique_ptr<http::HTTPClient> http_client_;
    std::shared_ptr<const TransferWatchers> watchers_;
    mutable std::mutex cookies_mutex_;
    std::shared_ptr<const http::Cookies> cookies_;
};

// One Brolda object per (user, CFS URL) pair, created on first use and kept.
class BroldaCache {
  public:
    BroldaCache(storage::Database& db, TokenReader read_token, CfsSettings settings,
                http::RequestTimeout limits = http::REQUEST_TIMEOUT);

    // The pair's object; created with the cache's settings the first time.
    std::shared_ptr<Brolda> get_brolda_obj(const std::string& user, const std::string& cfs_url);
    void remove_from_cfs_cache(const std::string& user, const std::string& cfs_url);
    // Tracking of every cached pair; failures are logged and skipped.
    void post_device_tracking_info();
    // Who watches the file transfers of this cache's objects.
    TransferWatchers& transfer_watchers() { return *watchers_; }

  private:
    storage::Database& db_;
    TokenReader read_token_;
    CfsSettings settings_;
    http::RequestTimeout limits_;
    std::shared_ptr<TransferWatchers> watchers_ = std::make_shared<TransferWatchers>();
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Brolda>> objects_;
};

// The process's cache, installed by start-up (nothing before that).
void install_brolda_cache(std::shared_ptr<BroldaCache> cache);
// The installed cache, shared so that it stays alive while the caller uses
// it even if start-up installs another; throws std::logic_error when none is.
std::shared_ptr<BroldaCache> brolda_cache();

// The process-wide calls on the installed cache.
std::shared_ptr<Brolda> get_brolda_obj(const std::string& user, const std::string& cfs_url);
void remove_from_cfs_cache(const std::string& user, const std::string& cfs_url);
void post_device_tracking_info();

}  // namespace tandril::cloud
