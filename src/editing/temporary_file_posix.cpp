/*
 * Checks the link itself, not its target; when the status cannot be read, the path counts as not
 * temporary.
 */
#include "editing/temporary_file.h"

#include <system_error>

namespace tandril::platform {

std::optional<std::string> temporary_file_reason(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        return "File is symlink";
    return std::nullopt;
}

}  // namespace tandril::platform
