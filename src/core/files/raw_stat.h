#pragma once
// stat() and setting file times, per platform.

#include <cstdint>
#include <filesystem>

namespace tandril::platform {

struct RawStat {
    std::uint64_t mode = 0, inode = 0, device = 0, link_count = 0, uid = 0, gid = 0, size = 0;
    // Whole seconds (floor), so that 0.999999999 never rounds up to 1.
    std::int64_t atime = 0, mtime = 0, ctime = 0;
    bool regular = false;
};

// Throws std::filesystem::filesystem_error.
RawStat stat_path(const std::filesystem::path& path);

// Writes the times back. Windows sets creation, access and write time of a
// regular file (opened for writing with no sharing); elsewhere, and for
// anything else on Windows, access and modification time only. Throws
// std::filesystem::filesystem_error.
void set_file_times(const std::filesystem::path& path, std::int64_t atime, std::int64_t mtime,
                    std::int64_t ctime);

}  // namespace tandril::platform
