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

// The file named by the environment variable TANDRIL_DEV_HOSTS_FILE, or
// none when it is unset or empty: a stand-in that tests of the hosts
// command use instead of the system's file. Only development builds ask.
std::optional<std::filesystem::path> development_hosts_path();

// How this system's tools end a line of the hosts file: CR LF on Windows.
std::string_view hosts_line_end();

}  // namespace tandril::platform
