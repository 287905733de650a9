// What Linux and macOS share about the hosts file's place.

#include "trust/hosts_path.h"

#include <cstdlib>

namespace tandril::platform {

std::optional<std::filesystem::path> development_hosts_path() {
    const char* value = std::getenv("TANDRIL_DEV_HOSTS_FILE");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace tandril::platform
