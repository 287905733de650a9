#pragma once
// What start-up hands every file server object, read once from the local
// configuration: the API prefix choice and the outgoing transport.

#include <cstdint>

#include "cloud/http_client/transport_settings.h"
#include "core/config/setting_defaults.h"

namespace tandril {
struct LocalConfig;
}

namespace tandril::cloud {

inline constexpr std::uint64_t DOWNLOAD_LIMIT =
    static_cast<std::uint64_t>(client_const::MAX_DOWNLOAD_MB) * 1024 * 1024;

struct CfsSettings {
    // "public-api" instead of "api" in the transfer and lock addresses.
    bool development = false;
    http::TransportSettings transport;
    // The largest file a download takes, in bytes (counted after
    // decompression); past it the download fails.
    std::uint64_t download_limit = DOWNLOAD_LIMIT;

    bool operator==(const CfsSettings&) const = default;
};

CfsSettings cfs_settings(const LocalConfig& config);

}  // namespace tandril::cloud
