#pragma once
// Where this operating system keeps its hosts file.

#include <filesystem>
#include <optional>
#include <string>

namespace tandril::platform {

struct HostsPathLookup {
    std::string os_name;                        // "Linux", "Darwin", "Windows", ...
    std::optional<std::filesystem::path> path;  // none: this system is not supported
};

// The system's own answer; whether the file exists is not checked here.
HostsPathLookup system_hosts_path();

}  // namespace tandril::platform
