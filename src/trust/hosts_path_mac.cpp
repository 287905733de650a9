/*
 * Names the fixed macOS hosts path and its line feed ending.
 */
#include "trust/hosts_path.h"

namespace tandril::platform {

HostsPathLookup system_hosts_path() {
    return {"Darwin", std::filesystem::path("/etc/hosts")};
}

std::string_view hosts_line_end() {
    return "\n";
}

}  // namespace tandril::platform
