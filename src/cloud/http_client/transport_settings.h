#pragma once
// How outgoing HTTPS leaves this machine: which CA certificates it trusts
// and which proxy it goes through. Start-up derives them once from the local
// configuration and hands them to every client it builds, so a request never
// consults the configuration itself.

#include <optional>
#include <string>

namespace tandril {
struct LocalConfig;
}

namespace tandril::http {

struct HttpProxy {
    std::string host;
    long port = 0;

    bool operator==(const HttpProxy&) const = default;
};

struct TransportSettings {
    // PEM file of CA certificates trusted instead of libcurl's default store.
    std::optional<std::string> ca_bundle;
    // An HTTP proxy for every request; none goes direct.
    std::optional<HttpProxy> proxy;

    bool operator==(const TransportSettings&) const = default;
};

// The settings the configuration asks for. A proxy needs both its host and
// its port: either one alone means no proxy.
TransportSettings transport_settings(const LocalConfig& config);

}  // namespace tandril::http
