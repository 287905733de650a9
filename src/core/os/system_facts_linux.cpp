/*
 * Answers from fixed strings or a fresh uname() call, whose failure gives an empty string;
 * os_text() ignores its argument, since that names a Windows release.
 */
#include "core/os/system_facts.h"

#include <sys/utsname.h>

namespace tandril::platform {

std::string os_family_name() {
    return "";
}

std::string os_release() {
    struct utsname names {};
    if (::uname(&names) != 0) return "";
    return names.release;
}

std::string user_agent_platform() {
    return "Linux";
}

std::string user_agent_distribution() {
    return "";
}

std::string os_text(std::string_view /*windows_version_name*/) {
    struct utsname names {};
    if (::uname(&names) != 0) return "";
    return std::string(names.sysname) + " " + names.release;
}

}  // namespace tandril::platform
