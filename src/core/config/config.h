#pragma once
// The optional per-user configuration file "config.txt" in the configuration
// folder. Every key is optional; a file that cannot be read or parsed, or
// that holds one value breaking its key's rule, is logged and replaced by the
// defaults as a whole, so a half-valid file never mixes with the defaults.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/config/setting_defaults.h"
#include "core/os/cached.h"
#include "tandril/build_config.h"

namespace tandril {

struct LocalConfig {
    std::string server = build::kDefaultServer;  // certificate server host name
    bool development = false;
    bool ssl = true;
    std::optional<std::string> proxy_host;
    std::optional<std::int64_t> proxy_port;
    std::int64_t file_delete_max_timeout = client_const::FILE_DELETE_MAX_TIMEOUT;
    std::int64_t retry_connection_interval = client_const::RETRY_CONNECTION_INTERVAL;
    std::int64_t cert_update_interval = client_const::CERT_UPDATE_FREQUENCY;
    std::int64_t cert_update_jitter = client_const::CERT_UPDATE_JITTER;
    bool domain_cau_check = false;
    std::optional<std::vector<std::string>> domains;
    // PEM file of CA certificates that outgoing HTTPS trusts instead of the
    // system store (libcurl's default when unset).
    std::optional<std::string> ca_bundle;
    // The program that opens an edited file instead of the desktop's default
    // opener: its words, one of which holds "{path}".
    std::optional<std::vector<std::string>> open_command;
    // The largest download of an edit, in MiB (at least 1).
    std::int64_t max_download_mb = client_const::MAX_DOWNLOAD_MB;

    bool operator==(const LocalConfig&) const = default;
};

struct ConfigError {
    enum class Kind {
        Unreadable,  // the file exists but cannot be read or is not UTF-8
        Syntax,      // the INI reader refused the text
        Value,       // a value breaks its key's rule
    };
    Kind kind = Kind::Syntax;
    std::string detail;          // the reader's, decoder's or rule's own text
    std::filesystem::path path;  // the file, for the message

    // The text of the log entry this error makes.
    std::string message() const;
};

// Parses the bytes of a configuration file. Pure: reads nothing, logs nothing;
// `path_for_messages` only names the file in a ConfigError.
std::variant<LocalConfig, ConfigError> parse_local_config(
    std::string_view bytes, const std::filesystem::path& path_for_messages);

// Logs `error` at error level under the UTIL context.
void log_config_error(const ConfigError& error);

// Reads and parses the file at `path`. A missing file gives the defaults
// silently; every other failure is logged and gives the defaults. Never throws
// for the file's sake.
LocalConfig read_local_config(const std::filesystem::path& path);

// The configuration file of the configuration folder, read at the first call
// and returned unchanged by every later one. Throws only when the
// configuration folder cannot be created; such a call stores nothing, so the
// next call tries again. The process keeps one, behind get_local_config(); a
// test that needs a fresh read builds its own.
class LocalConfigReader {
  public:
    LocalConfigReader();
    LocalConfig operator()() const;

  private:
    Cached<std::function<LocalConfig()>> cached_;
};

// The configuration of this process, kept for its whole life (a change to
// the file takes effect at the next start). Start-up reads it once and hands
// each service the settings it needs.
LocalConfig get_local_config();

using CertAndKey = std::pair<std::filesystem::path, std::filesystem::path>;

// (certificate file, key file) when `ssl` is on; nothing when the listener
// serves plain HTTP.
std::optional<CertAndKey> ssl_cert_and_key(const LocalConfig& config);

}  // namespace tandril
