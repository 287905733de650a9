#pragma once
// The agent's outgoing HTTPS client: one synchronous call builds one
// request, drives one fresh libcurl handle through one transfer and hands
// back the response. Transport failures raise the RequestException family;
// an HTTP status never raises here, the caller judges it.
//
// One client may serve several threads at once: a call touches no shared
// state except the diagnostic last request/response pair.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/http_client/auth.h"
#include "cloud/http_client/headers.h"
#include "cloud/http_client/http_const.h"
#include "cloud/http_client/request.h"
#include "cloud/http_client/response.h"
#include "cloud/http_client/transfer_progress.h"
#include "cloud/http_client/transport_settings.h"

namespace tandril::http {

struct RequestOptions {
    std::optional<Cookies> cookies;
    // Connection time-out in seconds (CONNECTION_TIMEOUT when absent).
    std::optional<long> timeout;
    // A call made without any authorisation source passes false.
    bool use_auth = true;
    // Replaces the client's default source for this call; must be an OAuth2.
    std::shared_ptr<const AuthBase> auth;
    // GET only: the body goes straight into this file (see DownloadFile).
    std::optional<std::filesystem::path> download_to_path;
    // Keep the body unread for the caller.
    bool stream = false;
    // No error log line for a failed transfer.
    bool skip_logs = false;
    // The transfer's progress, reported while it runs.
    ProgressCallback progress;
    // The largest body accepted, counted after decompression; a larger one
    // ends the transfer with HTTPClientError. Absent: MAX_BODY_SIZE, and no
    // limit for a download (its caller names the ceiling).
    std::optional<std::uint64_t> max_body;
};

class HTTPClient {
  public:
    // `transport` (trusted CAs, proxy) serves every call of this client.
    explicit HTTPClient(TransportSettings transport, std::shared_ptr<const AuthBase> auth = nullptr,
                        RequestTimeout limits = REQUEST_TIMEOUT);

    // `headers` is the caller's map: the call writes the new request
    // identifier into it.
    std::shared_ptr<Response> get(const std::string& url, Headers& headers,
                                  const RequestOptions& options = {});
    std::shared_ptr<Response> post(const std::string& url, Body data, Headers& headers,
                                   const RequestOptions& options = {});

    const std::shared_ptr<const AuthBase>& auth() const { return auth_; }
    // The most recent call's request and response, for diagnostics.
    std::shared_ptr<const Request> last_request() const;
    std::shared_ptr<Response> last_response() const;

  private:
    std::shared_ptr<Response> request(const std::string& method, const std::string& url, Body data,
                                      Headers& headers, const RequestOptions& options);

    TransportSettings transport_;
    std::shared_ptr<const AuthBase> auth_;
    RequestTimeout limits_;
    mutable std::mutex last_mutex_;
    std::shared_ptr<const Request> last_request_;
    std::shared_ptr<Response> last_response_;
};

// A random (version 4) UUID in its 36-character text form.
std::string new_request_id();

}  // namespace tandril::http
