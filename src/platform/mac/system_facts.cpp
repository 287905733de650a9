#include "platform/system_facts.h"

#include <sys/sysctl.h>
#include <sys/utsname.h>

#include <cstdlib>

namespace tandril::platform {

std::string os_family_name() {
    return "Mac";
}

std::string os_release() {
    char version[64] = {};
    size_t size = sizeof version;
    if (::sysctlbyname("kern.osproductversion", version, &size, nullptr, 0) != 0) return "";
    return version;
}

WindowsVersion windows_version() {
    return {};
}

std::string windows_release() {
    return "";
}

std::string node_name() {
    struct utsname names {};
    if (::uname(&names) != 0) return "";
    return names.nodename;
}

// Programs started from the Dock get no locale variables, which the caller
// reports as the unknown locale; a terminal session usually sets LANG.
std::string user_locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

std::string user_agent_platform() {
    return "Mac";
}

// The Darwin kernel release ("23.4.0"), not the product version.
std::string user_agent_distribution() {
    struct utsname names {};
    if (::uname(&names) != 0) return "";
    return names.release;
}

std::string os_text(std::string_view /*windows_version_name*/) {
    return "Mac OS X " + os_release();
}

}  // namespace tandril::platform
