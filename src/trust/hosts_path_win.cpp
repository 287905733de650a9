#include "trust/hosts_path.h"

#include <cstdlib>
#include <string>

namespace tandril::platform {

// The Windows folder is not always on C:, so it is taken from the
// environment like every Windows tool does, with the usual default.
HostsPathLookup system_hosts_path() {
    const wchar_t* root = _wgetenv(L"SystemRoot");
    bool usable = root != nullptr && *root != L'\0';
    std::filesystem::path path(usable ? std::wstring(root) : std::wstring(L"C:\\Windows"));
    path /= L"System32";
    path /= L"drivers";
    path /= L"etc";
    path /= L"hosts";
    return {"Windows", path};
}

// Wide, so that a test folder under a non-ASCII user name works too.
std::optional<std::filesystem::path> development_hosts_path() {
    const wchar_t* value = _wgetenv(L"TANDRIL_DEV_HOSTS_FILE");
    if (value == nullptr || *value == L'\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::string_view hosts_line_end() {
    return "\r\n";
}

}  // namespace tandril::platform
