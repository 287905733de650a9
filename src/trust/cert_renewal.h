#pragma once
// The "CERT" task's handler: asks the certificate server now and then for a
// newer chain for the listener's key, stores it and has the engine restart
// the listener gracefully. A chain that would not load (not PEM, another
// key, outside its validity dates) never replaces the working one.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "cloud/http_client/client.h"
#include "core/os/clock.h"
#include "engine/task_handler.h"
#include "trust/certificate_check.h"
#include "trust/installed_tls.h"

namespace tandril::trust {

inline constexpr const char* CERT_UPDATE_URL_PATH = "/tandril/2.X/cert";
inline constexpr long CERT_UPDATE_TIMEOUT = 30;

// A 304: the stored chain is the newest.
class CertNotModifiedError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Certificate : public TaskHandler {
  public:
    // `cert_path` is empty when the listener runs without TLS; `key_path`
    // is the key the chain must match; `clock` gives the time a new chain
    // must be valid at; `limits` are the request's time-outs (the client's
    // default outside tests).
    Certificate(Bus& bus, std::optional<std::filesystem::path> cert_path,
                std::filesystem::path key_path, std::string cert_server,
                http::TransportSettings transport, VersionedObjects& objects,
                Clock& clock = SystemClock::instance(),
                http::RequestTimeout limits = http::REQUEST_TIMEOUT);

    // Only the return of the network wakes the task at once.
    bool transition(const std::string& state, const std::string& next_state) override;
    void tick_passive() override;
    void tick_active() override;

    // The quoted stored checksum, or "" quoted when none is stored.
    std::string make_etag(const std::string& object_name);
    std::string make_url() const;
    // One renewal request: raises CertNotModifiedError (304), TaskExit (410),
    // TaskRetry (5xx), http::HTTPError (other statuses and unusable chains).
    void update(const std::filesystem::path& cert_path);

  private:
    std::optional<std::filesystem::path> cert_path_;
    std::filesystem::path key_path_;
    std::string base_url_;
    VersionedObjects& objects_;
    Clock& clock_;
    http::HTTPClient http_;
};

}  // namespace tandril::trust
