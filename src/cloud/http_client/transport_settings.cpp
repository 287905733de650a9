/*
 * Turns the local configuration into the settings that HTTP clients are built with.
 */
#include "cloud/http_client/transport_settings.h"

#include "core/config/config.h"

namespace tandril::http {

TransportSettings transport_settings(const LocalConfig& config) {
    TransportSettings settings;
    settings.ca_bundle = config.ca_bundle;
    // Both optionals are tested before either is dereferenced.
    if (config.proxy_host && config.proxy_port) {
        settings.proxy = HttpProxy{*config.proxy_host, static_cast<long>(*config.proxy_port)};
    }
    return settings;
}

}  // namespace tandril::http
