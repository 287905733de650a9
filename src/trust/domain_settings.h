#pragma once
// The two configuration settings of the domain check, handed over by
// start-up (the configuration file is read once per process).

#include <optional>
#include <string>
#include <vector>

namespace tandril {
struct LocalConfig;
}

namespace tandril::trust {

struct DomainSettings {
    // "domain_cau_check": whether the side of the statement a name must match
    // (its `url` or its `accessUrl`) is enforced.
    bool cau_check = false;
    // "domains": the only host names accepted, or absent for all. A key with
    // no value is a list of one empty entry, which refuses every host.
    std::optional<std::vector<std::string>> domains;

    // True when `name` is allowed: no list, or one of its entries exactly.
    bool is_domain_allowed(const std::optional<std::string>& name) const;
};

DomainSettings domain_settings(const LocalConfig& config);

}  // namespace tandril::trust
