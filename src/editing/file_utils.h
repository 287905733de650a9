#pragma once
// File facts the editing rules rest on: stable times, content checksums,
// copying with a digest, printable times and quiet removal.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

#include "editing/path_const.h"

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

// Lower-case hex digest ("SHA-224", "MD5", any Botan hash name) of the file's
// bytes, read in blocks; "" when the file cannot be read.
std::string get_checksum(const std::filesystem::path& path,
                         const std::string& digest = path_const::DEFAULT_DIGEST);

// Copies `source` to `target` in blocks and gives the hex digest of the bytes
// copied. Throws std::ios_base::failure when a stream fails.
std::string copyfileobj2(std::istream& source, std::ostream& target,
                         std::size_t block_size = path_const::CHECKSUM_BUFFER_SIZE,
                         const std::string& digest = path_const::DEFAULT_DIGEST);

// Windows: "\\?\" before a path that lacks it (long paths); elsewhere `path`.
std::filesystem::path force_unc(const std::filesystem::path& path);

// "" for 0, else UTC "%Y-%m-%d %H:%M:%S.%f" (microseconds).
std::string timestamp_to_str(double timestamp);

// Deletes the file, ignoring file-system errors.
void silent_remove(const std::filesystem::path& path);

}  // namespace tandril
