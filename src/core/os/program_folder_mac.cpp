/*
 * Asks the dynamic loader for the executable's path and resolves its symbolic links, so that the
 * folder is the real file's; if resolving fails, the unresolved path serves.
 */
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "core/os/program_folder.h"

namespace tandril {

std::filesystem::path program_folder() {
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);  // asks for the size
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::filesystem::current_path();
    // Cuts at the first NUL, which would otherwise stay in the path.
    buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
    std::error_code ec;
    const auto exe = std::filesystem::canonical(buffer, ec);
    return ec ? std::filesystem::path(buffer).parent_path() : exe.parent_path();
}

}  // namespace tandril
