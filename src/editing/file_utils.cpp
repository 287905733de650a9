/*
 * Hashes, copies and removes files and formats times, as free functions that share no state. The
 * two digest functions run much the same block loop but report stream failure differently: the
 * checksum gives an empty string, the copy throws. A digest name that is not known throws from
 * both, though a file that cannot be opened returns before the name is looked up.
 */
#include "editing/file_utils.h"

#include <botan/hash.h>
#include <botan/hex.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <vector>

namespace tandril {

namespace fs = std::filesystem;

std::int64_t get_lastmtime(const fs::path& path) {
    return sanitized_stat(path).mtime;
}

std::string get_checksum(const fs::path& path, const std::string& digest) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    const auto hash = Botan::HashFunction::create_or_throw(digest);
    std::vector<char> block(path_const::CHECKSUM_BUFFER_SIZE);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and sets the fail bit, so the count decides what is
        // hashed: 10 bytes in blocks of 4 give 4, 4 and 2.
        const auto n = in.gcount();
        if (n > 0)
            hash->update(reinterpret_cast<const std::uint8_t*>(block.data()),
                         static_cast<std::size_t>(n));
    }
    // End of file ends the loop too; the bad bit marks a real read error, whose partial digest
    // must not pass for the whole file's.
    if (in.bad()) return "";
    return Botan::hex_encode(hash->final(), false);
}

std::string copyfileobj2(std::istream& source, std::ostream& target, std::size_t block_size,
                         const std::string& digest) {
    const auto hash = Botan::HashFunction::create_or_throw(digest);
    // With a block of 0 the first read would return nothing and end the copy at once.
    std::vector<char> block(block_size == 0 ? path_const::CHECKSUM_BUFFER_SIZE : block_size);
    while (source) {
        source.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = source.gcount();
        if (n <= 0) break;
        hash->update(reinterpret_cast<const std::uint8_t*>(block.data()),
                     static_cast<std::size_t>(n));
        if (!target.write(block.data(), n))
            throw std::ios_base::failure("write failed while copying");
    }
    if (source.bad()) throw std::ios_base::failure("read failed while copying");
    return Botan::hex_encode(hash->final(), false);
}

fs::path force_unc(const fs::path& path) {
#ifdef _WIN32
    const std::wstring text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0) return path;
    return fs::path(L"\\\\?\\" + text);
#else
    return path;
#endif
}

std::string timestamp_to_str(double timestamp) {
    if (timestamp == 0) return "";
    // Floor keeps the fraction non-negative before 1970: -0.25 splits into -1 and 750000
    // microseconds.
    double whole = std::floor(timestamp);
    // Round half to even, as Python's datetime does.
    auto micros = static_cast<std::int64_t>(std::nearbyint((timestamp - whole) * 1e6));
    // Rounding can reach a full second: 5.9999999 gives 1000000 microseconds, carried here to 6
    // and 0.
    if (micros >= 1000000) {
        whole += 1;
        micros -= 1000000;
    }
    const auto seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    char text[64];
    const auto n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    return std::string(text, n) + fraction;
}

void silent_remove(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace tandril
