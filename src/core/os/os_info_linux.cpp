/*
 * Builds the two one-line system descriptions on Linux. Both take a fresh uname() snapshot, and
 * the platform text adds the C library version found at run time, not the one of the build.
 */
#include "core/os/os_info.h"

#include <gnu/libc-version.h>
#include <sys/utsname.h>

namespace tandril::platform {

namespace {
struct utsname read_uname() {
    struct utsname u {};
    ::uname(&u);
    return u;
}
}  // namespace

std::string uname_text() {
    auto u = read_uname();
    return std::string("system='") + u.sysname + "', node='" + u.nodename + "', release='" +
           u.release + "', version='" + u.version + "', machine='" + u.machine + "'";
}

std::string platform_text() {
    auto u = read_uname();
    return std::string(u.sysname) + "-" + u.release + "-" + u.machine + "-with-glibc" +
           gnu_get_libc_version();
}

}  // namespace tandril::platform
