#include <system_error>

#include "editing/desktop_rescue.h"

namespace tandril {

namespace fs = std::filesystem;

// CopyFile keeps the attributes and times. A copy that fails half-way is
// removed, so that no truncated file is left under the real name.
void copy_then_remove(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::none, ec);
    if (ec) {
        std::error_code ignored;
        if (ec != std::errc::file_exists) fs::remove(target, ignored);
        throw fs::filesystem_error("copy", source, target, ec);
    }
    fs::remove(source);
}

}  // namespace tandril
