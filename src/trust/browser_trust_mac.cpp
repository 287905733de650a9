#include "trust/browser_trust.h"

namespace tandril::trust {

// Safari and Chrome trust the keychains, where the installer adds the CA;
// Firefox does too when its enterprise-roots setting is on.
std::vector<std::filesystem::path> trust_installation_ca(const std::filesystem::path&,
                                                         const std::string&,
                                                         const std::filesystem::path&) {
    return {};
}

}  // namespace tandril::trust
