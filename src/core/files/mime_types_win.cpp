#include "core/files/mime_types.h"

#include <windows.h>

#include <mutex>

#include "core/files/mime_table.h"

namespace tandril::platform {

namespace {

// HKEY_CLASSES_ROOT\<.ext>\Content Type, the table Windows applications
// register their document types in.
std::optional<std::string> registry_type(const std::string& ext) {
    char value[256];
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegGetValueA(HKEY_CLASSES_ROOT, ext.c_str(), "Content Type", RRF_RT_REG_SZ, &type, value,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

std::optional<std::string> guess_mime_type(std::string_view path) {
    static std::mutex mutex;
    static MimeTable table = builtin_mime_table();
    std::lock_guard lock(mutex);
    // Learn the registry's answer for this extension first, so the shared
    // lookup sees the system's type over the built-in one.
    const auto slash = path.find_last_of("/\\");
    const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        const std::string ext = name.substr(dot);
        if (auto found = registry_type(ext)) table[ext] = *found;
    }
    return lookup_mime_type(path, table);
}

}  // namespace tandril::platform
