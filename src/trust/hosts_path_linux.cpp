#include "trust/hosts_path.h"

#include <sys/utsname.h>

namespace tandril::platform {

// Product decision: Linux desktops are supported, so the agent can map its
// local service name there too; their resolver reads /etc/hosts. Other Unix
// systems that build from this folder stay unsupported until someone tries
// them.
HostsPathLookup system_hosts_path() {
    utsname info{};
    std::string name = uname(&info) == 0 ? info.sysname : "unknown";
    if (name != "Linux") return {name, std::nullopt};
    return {name, std::filesystem::path("/etc/hosts")};
}

std::string_view hosts_line_end() {
    return "\n";
}

}  // namespace tandril::platform
