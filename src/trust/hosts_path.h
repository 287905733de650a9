#pragma once
// Where this operating system keeps its hosts file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::platform {

struct HostsPathLookup {
    std::string os_name;                        // "Linux", "Darwin", "Windows", ...
    std::optional<std::filesystem::path> path;  // none: this system is not supported
};

// The system's own answer; whether the file exists is not checked here.
HostsPathLookup system_hosts_path();

// How this system's tools end a line of the hosts file: CR LF on Windows.
std::string_view hosts_line_end();

}  // namespace tandril::platform
