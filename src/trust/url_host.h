#pragma once
// The host name of a URL as the domain check compares it.

#include <optional>
#include <string>
#include <string_view>

namespace tandril::trust {

// The host of `url` in lower case, without user information, port or IPv6
// brackets ("https://u@Acme.Example:8443/x" → "acme.example",
// "https://[::1]:9404" → "::1"); nullopt when the URL names no host
// ("acme.example" without "//", "https://", "null").
std::optional<std::string> url_host_name(std::string_view url);

}  // namespace tandril::trust
