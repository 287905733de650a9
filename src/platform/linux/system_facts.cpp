#include "platform/system_facts.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace tandril::platform {

std::string os_family_name() {
    return "";
}

std::string os_release() {
    struct utsname names {};
    if (::uname(&names) != 0) return "";
    return names.release;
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

// The order POSIX gives the variables that decide the character type
// category; LC_MESSAGES is left out on purpose, the agent reports the
// locale its texts are encoded in.
std::string user_locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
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
