/*
 * Takes the product version from sysctl and the kernel release from uname(), each read afresh per
 * call and empty on failure.
 */
#include "core/os/system_facts.h"

#include <sys/sysctl.h>
#include <sys/utsname.h>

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
    // If the version can't be read, the result is still "Mac OS X ", with its trailing blank.
    return "Mac OS X " + os_release();
}

}  // namespace tandril::platform
