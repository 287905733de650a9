// System facts that Linux and macOS read the same way.

#include "core/os/system_facts.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace tandril::platform {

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
// locale its texts are encoded in. Programs started from the macOS Dock get
// none of them, which the caller reports as the unknown locale.
std::string user_locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

}  // namespace tandril::platform
