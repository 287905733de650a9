/*
 * Hashes file content block by block, either from a path or while copying between streams. Both
 * functions feed a RunningChecksum, which wraps the Botan hash and keeps the hex text once the
 * digest is ended.
 */
#include "core/files/checksum.h"

#include <botan/hash.h>
#include <botan/hex.h>

#include <vector>

#include "core/files/file_stream.h"

namespace tandril {

namespace fs = std::filesystem;

std::string get_checksum(const fs::path& path, const std::string& digest) {
    InputFileStream in(path);
    if (!in) return "";
    RunningChecksum checksum(digest);
    std::vector<char> block(path_const::CHECKSUM_BUFFER_SIZE);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last block is usually short and sets failbit, yet its bytes count: 300 KiB arrives
        // as 128, 128 and 44 KiB.
        const auto n = in.gcount();
        if (n > 0) checksum.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    // The loop ends on a read error as well as at the end of the file; badbit tells them apart, so
    // a partial digest is not returned.
    if (in.bad()) return "";
    return checksum.hex();
}

std::string copy_with_digest(std::istream& source, std::ostream& target, std::size_t block_size,
                             const std::string& digest) {
    RunningChecksum checksum(digest);
    // A block size of 0 would read nothing and end the copy at once, so it selects the default.
    std::vector<char> block(block_size == 0 ? path_const::CHECKSUM_BUFFER_SIZE : block_size);
    while (source) {
        source.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = source.gcount();
        if (n <= 0) break;
        checksum.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        if (!target.write(block.data(), n))
            throw std::ios_base::failure("write failed while copying");
    }
    if (source.bad()) throw std::ios_base::failure("read failed while copying");
    return checksum.hex();
}

RunningChecksum::RunningChecksum(const std::string& digest)
    : hash_(Botan::HashFunction::create_or_throw(digest)) {}

RunningChecksum::~RunningChecksum() = default;

void RunningChecksum::update(std::string_view bytes) {
    if (ended_) return;
    hash_->update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

const std::string& RunningChecksum::hex() {
    if (!ended_) {
        ended_ = true;
        // final() resets the Botan object, so the text is kept for later calls.
        hex_ = Botan::hex_encode(hash_->final(), false);
    }
    return hex_;
}

}  // namespace tandril
