#pragma once
// Drives one libcurl easy handle through one transfer. A fresh adapter (and
// handle) serves each call, so no connection, TLS session or cookie is
// carried from one call to the next. libcurl types stay inside this file's
// implementation.

#include <memory>
#include <optional>
#include <string>

#include "cloud/http_client/http_const.h"
#include "cloud/http_client/transfer_progress.h"
#include "cloud/http_client/transport_settings.h"

namespace tandril::http {

class AuthBase;
class Request;
class Response;

// libcurl's own failure of a transfer, unchanged.
struct CurlFailure {
    int code = 0;
    std::string message;
    // "(7, 'Failed to connect to ...')"
    std::string describe() const;
};

// Makes libcurl's process-wide set-up happen once, before any thread uses it.
void ensure_curl_global_init();

class CurlAdapter {
  public:
    CurlAdapter(TransportSettings transport, std::shared_ptr<const AuthBase> auth,
                RequestTimeout limits = REQUEST_TIMEOUT);
    ~CurlAdapter();
    CurlAdapter(const CurlAdapter&) = delete;
    CurlAdapter& operator=(const CurlAdapter&) = delete;

    // Sets every option and runs the transfer. Returns libcurl's failure, or
    // nothing when the transfer completed (whatever the HTTP status).
    std::optional<CurlFailure> perform(Request& request, Response& response,
                                       const std::string& url);

    long http_code() const;
    std::string content_type() const;

    const std::shared_ptr<const AuthBase>& auth() const { return auth_; }
    // Only OAuth2 sources (and their kinds) are accepted: HTTPClientError
    // "OAuth2 is the only supported auth token at the moment" otherwise.
    void set_auth(std::shared_ptr<const AuthBase> auth);
    // Called with the transfer's counts while perform() runs (none by default).
    void set_progress(ProgressCallback progress) { progress_ = std::move(progress); }

    // Releases the easy handle; the adapter can't perform afterwards.
    void close();

  private:
    struct Handle;
    // The steps of perform(), in order, each on the handle's easy handle.
    void set_connection_options();
    std::optional<CurlFailure> set_request_headers(Request& request, const std::string& url);
    void set_answer_options(const Request& request, Response& response, const std::string& url);
    void set_request_body(Request& request);
    CurlFailure failure_of(int code, const Response& response) const;

    std::unique_ptr<Handle> handle_;
    std::shared_ptr<const AuthBase> auth_;
    RequestTimeout limits_;
    TransportSettings transport_;
    ProgressCallback progress_;
};

}  // namespace tandril::http
