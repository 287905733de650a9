/*
 * Answers with the fixed macOS path, so the optional is always set.
 */
#include "platform/hosts_path.h"

namespace tandril::platform {

HostsPathLookup system_hosts_path() {
    return {"Darwin", std::filesystem::path("/etc/hosts")};
}

}  // namespace tandril::platform
