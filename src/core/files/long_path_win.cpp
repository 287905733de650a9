/*
 * Adds the extended-length prefix once: a path that already starts with it comes back unchanged.
 */
#include "core/files/long_path.h"

#include <string>

namespace tandril {

std::filesystem::path force_unc(const std::filesystem::path& path) {
    const std::wstring text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0) return path;
    // Windows takes a prefixed path literally, so it must be absolute and use backslashes.
    return std::filesystem::path(L"\\\\?\\" + text);
}

}  // namespace tandril
