#pragma once
// Content digests of files and of bytes being copied.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace Botan {
class HashFunction;
}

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

// The digest of bytes as they pass, for a writer that already holds every
// byte of a file once: hashing them on the way costs no second read.
class RunningChecksum {
  public:
    explicit RunningChecksum(const std::string& digest = path_const::DEFAULT_DIGEST);
    ~RunningChecksum();
    RunningChecksum(const RunningChecksum&) = delete;
    RunningChecksum& operator=(const RunningChecksum&) = delete;

    void update(std::string_view bytes);
    // Lower-case hex, as get_checksum gives it; the first call ends the
    // digest, later calls give the same value and update() no longer counts.
    const std::string& hex();

  private:
    std::unique_ptr<Botan::HashFunction> hash_;
    std::string hex_;
    bool ended_ = false;
};

}  // namespace tandril
