/*
 * Cuts a URL's network location down to its host, user information first, so that a colon in a
 * password isn't taken for the port's.
 */
#include "trust/url_host.h"

#include <algorithm>
#include <cctype>

#include "cloud/identity.h"

namespace tandril::trust {

std::optional<std::string> url_host_name(std::string_view url) {
    const std::optional<std::string> location = cloud::network_location(url);
    if (!location) return std::nullopt;
    std::string_view host = *location;
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    // An IPv6 address has colons of its own: cutting "[::1]:9404" at the first would leave "[".
    if (const size_t open = host.find('['); open != std::string_view::npos) {
        const size_t close = host.find(']', open);
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(open + 1, close - open - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    // Reached with nothing left by ":8443" or "[]", for example.
    if (host.empty()) return std::nullopt;
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace tandril::trust
