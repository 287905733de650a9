#pragma once
// Content digests of files and of bytes being copied.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

namespace tandril {

namespace path_const {
inline constexpr std::size_t CHECKSUM_BUFFER_SIZE = 128 * 1024;
inline constexpr const char* DEFAULT_DIGEST = "SHA-224";
}  // namespace path_const

// Lower-case hex digest ("SHA-224", "MD5", any Botan hash name) of the file's
// bytes, read in blocks; "" when the file cannot be read.
std::string get_checksum(const std::filesystem::path& path,
                         const std::string& digest = path_const::DEFAULT_DIGEST);

// Copies `source` to `target` in blocks and gives the hex digest of the bytes
// copied. Throws std::ios_base::failure when a stream fails.
std::string copy_with_digest(std::istream& source, std::ostream& target,
                             std::size_t block_size = path_const::CHECKSUM_BUFFER_SIZE,
                             const std::string& digest = path_const::DEFAULT_DIGEST);

}  // namespace tandril
