#include "editing/desktop_rescue.h"

#include <windows.h>

#include <system_error>

namespace tandril {

namespace fs = std::filesystem;

// CopyFile keeps the attributes and times. The copy is written under a
// hidden name beside the target and takes the target's name only once it is
// complete and flushed: an agent killed half-way runs no clean-up, and a
// truncated file under the real name would pass for the rescued work. The
// next rescue to the same name removes such a leftover first.
void copy_durably(const fs::path& source, const fs::path& target, const RescueStep& step) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec)))
        throw fs::filesystem_error("copy", source, target,
                                   std::make_error_code(std::errc::file_exists));
    const fs::path partial = partial_copy_path(target);
    std::error_code ignored;
    fs::remove(partial, ignored);  // the leftover of a rescue killed half-way
    if (step) step("rescue:copying");
    fs::copy_file(source, partial, fs::copy_options::none, ec);
    if (ec) {
        fs::remove(partial, ignored);
        throw fs::filesystem_error("copy", source, partial, ec);
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when a file took the
    // name meanwhile; write-through returns once the move is on disk.
    if (!::MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const std::error_code failed(static_cast<int>(::GetLastError()), std::system_category());
        fs::remove(partial, ignored);
        throw fs::filesystem_error("move", partial, target, failed);
    }
    if (step) step("rescue:copied");
}

}  // namespace tandril
