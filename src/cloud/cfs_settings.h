#pragma once
// What start-up hands every file server object, read once from the local
// configuration: the API prefix choice and the outgoing transport.

#include "cloud/http_client/transport_settings.h"

namespace tandril {
struct LocalConfig;
}

namespace tandril::cloud {

struct CfsSettings {
    // "public-api" instead of "api" in the transfer and lock addresses.
    bool development = false;
    http::TransportSettings transport;

    bool operator==(const CfsSettings&) const = default;
};

CfsSettings cfs_settings(const LocalConfig& config);

}  // namespace tandril::cloud
