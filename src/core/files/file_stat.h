#pragma once
// The file facts the editing rules rest on: stat values with stable,
// whole-second times.

#include <cstdint>
#include <filesystem>

namespace tandril {

// The first ten stat values; the times as whole seconds. On Windows ctime
// is the creation time.
struct FileStat {
    std::uint64_t mode = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::uint64_t link_count = 0;
    std::uint64_t uid = 0;
    std::uint64_t gid = 0;
    std::uint64_t size = 0;
    std::int64_t atime = 0;
    std::int64_t mtime = 0;
    std::int64_t ctime = 0;
};

// stat() with times below 1 (files unpacked from some archives, copies made
// by tools that drop times) replaced by now and written back to the file, so
// that the modification time never jumps later without a change of content.
// Throws std::filesystem::filesystem_error.
FileStat sanitized_stat(const std::filesystem::path& path);
std::int64_t get_lastmtime(const std::filesystem::path& path);

// Deletes the file, ignoring file-system errors.
void silent_remove(const std::filesystem::path& path);

}  // namespace tandril
