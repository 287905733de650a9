#include "platform/system_facts.h"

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

}  // namespace tandril::platform
