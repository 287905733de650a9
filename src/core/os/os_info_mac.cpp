/*
 * Builds the two system descriptions on macOS from uname() and, for the product version, a sysctl
 * read by name. A failed sysctl leaves that part of the text empty.
 */
#include "core/os/os_info.h"

#include <sys/sysctl.h>
#include <sys/utsname.h>

namespace tandril::platform {

namespace {

std::string sysctl_text(const char* name) {
    size_t size = 0;
    if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0) return {};
    std::string value(size, '\0');
    if (sysctlbyname(name, value.data(), &size, nullptr, 0) != 0) return {};
    // The size counts the closing NUL, so it is cut off: "14.4.1" arrives as 7 bytes and stays as
    // 6.
    value.resize(size > 0 ? size - 1 : 0);
    return value;
}

}  // namespace

std::string uname_text() {
    struct utsname u {};
    ::uname(&u);
    return std::string("system='") + u.sysname + "', node='" + u.nodename + "', release='" +
           u.release + "', version='" + u.version + "', machine='" + u.machine + "'";
}

std::string platform_text() {
    struct utsname u {};
    ::uname(&u);
    // kern.osproductversion is the marketing version ("14.4.1").
    return "macOS-" + sysctl_text("kern.osproductversion") + "-" + u.machine + "-64bit";
}

}  // namespace tandril::platform
