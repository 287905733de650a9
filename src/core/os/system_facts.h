#pragma once
// The operating system's name, release and the facts the client identity
// reports about it (user-agent text, host information).

#include <compare>
#include <string>
#include <string_view>

namespace tandril::platform {

// "Windows", "Mac", or "" elsewhere.
std::string os_family_name();
// The Windows release ("10", "11"), the macOS product version ("14.2.1"), or
// elsewhere the kernel release; "" when unknown.
std::string os_release();

// A Windows version as the OS reports it. The order compares the members one
// after the other (product type first), which is how the release table in
// cloud/identity is searched.
struct WindowsVersion {
    int product_type = 0;  // 1 workstation, 2 domain controller, 3 server
    int major = 0;
    int minor = 0;
    int build = 0;
    friend constexpr auto operator<=>(const WindowsVersion&, const WindowsVersion&) = default;
};

// The running Windows' version; all zero on other systems.
WindowsVersion windows_version();
// The Windows release name (os_release() on Windows); "" on other systems.
std::string windows_release();

// The computer's network node name ("" when unknown).
std::string node_name();

// The user's default locale as the system states it, before any clean-up:
// the first non-empty of LC_ALL, LC_CTYPE and LANG on POSIX systems
// ("de_DE.UTF-8"), the user's locale name with "_" separators on Windows.
std::string user_locale();

// The user-agent's platform field: "Windows", "Mac" or "Linux".
std::string user_agent_platform();
// The user-agent's distribution field: "<release> <version> <service pack>"
// on Windows ("10 10.0.19041 SP0"), the kernel release on macOS, "" on Linux.
std::string user_agent_distribution();

// The operating system as the host information names it: "Windows " +
// `windows_version_name` (the caller's name from its release table),
// "Mac OS X " + the product version, or elsewhere the system name and kernel
// release ("Linux 6.1.0-18-amd64").
std::string os_text(std::string_view windows_version_name);

}  // namespace tandril::platform
