#include "platform/system_facts.h"

#include <sys/sysctl.h>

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

}  // namespace tandril::platform
