/*
 * Takes the domain check's two settings from the loaded configuration and compares host names with
 * the list.
 */
#include "trust/domain_settings.h"

#include <algorithm>

#include "core/config/config.h"

namespace tandril::trust {

bool DomainSettings::is_domain_allowed(const std::optional<std::string>& name) const {
    if (!domains) return true;
    // With a list, an absent name is refused.
    if (!name) return false;
    return std::find(domains->begin(), domains->end(), *name) != domains->end();
}

DomainSettings domain_settings(const LocalConfig& config) {
    return DomainSettings{config.domain_cau_check, config.domains};
}

}  // namespace tandril::trust
