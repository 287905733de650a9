/*
 * Judges a path on Windows by its attribute bits, as the platform name test here matches nothing.
 */
#include "editing/temporary_file.h"

#include <windows.h>

#include "core/log/log.h"
#include "core/log/log_tag.h"
#include "editing/path_const.h"

namespace tandril::platform {

std::optional<std::string> temporary_file_reason(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // The error code is fetched before other calls, which could overwrite it.
        const std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
        log::warn("Cannot get attributes for path {path}: {ex}", client_const::CTX_UTIL,
                  arg("path", path.string()), arg("ex", ec.message()));
        return std::nullopt;
    }
    // One bit of the mask is enough. The reason shows the full value in decimal: hidden (2) plus
    // archive (32) reads 34.
    if ((attributes & path_const::TEMP_ATTRIBUTE_MASK) != 0)
        return "File attributes: " + std::to_string(attributes);
    return std::nullopt;
}

// Windows applications' leftovers are in the filtered-name pattern or
// carry the hidden, system or temporary attribute.
bool is_platform_temporary_name(std::string_view) {
    return false;
}

}  // namespace tandril::platform
