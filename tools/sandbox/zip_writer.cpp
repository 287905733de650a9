#include "zip_writer.h"

#include <array>
#include <stdexcept>

namespace tandril::sandbox {

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto kCrcTable = make_crc_table();

// A fixed time stamp (2024-01-01 00:00 in MS-DOS form), so that the same
// samples come out byte for byte the same on every start.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;

void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

}  // namespace

uint32_t crc32(std::string_view data) {
    uint32_t c = 0xffffffffu;
    for (unsigned char byte : data) c = kCrcTable[(c ^ byte) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void ZipWriter::add(std::string_view name, std::string_view data) {
    const uint64_t end = uint64_t{entries_.size()} + 30 + name.size() + data.size();
    if (name.size() > 0xffff || count_ == 0xffff || end > 0xffffffffu)
        throw std::length_error("a stored ZIP without ZIP64 cannot hold this entry");
    const uint32_t offset = static_cast<uint32_t>(entries_.size());
    const uint32_t crc = crc32(data);
    const auto size = static_cast<uint32_t>(data.size());
    const auto name_size = static_cast<uint16_t>(name.size());

    put32(entries_, 0x04034b50);  // local file header
    put16(entries_, 10);          // version needed: 1.0, stored entries
    put16(entries_, 0);           // flags
    put16(entries_, 0);           // method: stored
    put16(entries_, kDosTime);
    put16(entries_, kDosDate);
    put32(entries_, crc);
    put32(entries_, size);  // compressed size
    put32(entries_, size);  // uncompressed size
    put16(entries_, name_size);
    put16(entries_, 0);  // extra field length
    entries_.append(name);
    entries_.append(data);

    put32(directory_, 0x02014b50);  // central directory header
    put16(directory_, 20);          // made by: MS-DOS attributes, version 2.0
    put16(directory_, 10);
    put16(directory_, 0);
    put16(directory_, 0);
    put16(directory_, kDosTime);
    put16(directory_, kDosDate);
    put32(directory_, crc);
    put32(directory_, size);
    put32(directory_, size);
    put16(directory_, name_size);
    put16(directory_, 0);  // extra field length
    put16(directory_, 0);  // comment length
    put16(directory_, 0);  // disk number
    put16(directory_, 0);  // internal attributes
    put32(directory_, 0);  // external attributes
    put32(directory_, offset);
    directory_.append(name);
    ++count_;
}

std::string ZipWriter::finish() const {
    std::string out = entries_ + directory_;
    put32(out, 0x06054b50);  // end of central directory
    put16(out, 0);           // this disk
    put16(out, 0);           // the directory's disk
    put16(out, count_);      // entries on this disk
    put16(out, count_);      // entries in all
    put32(out, static_cast<uint32_t>(directory_.size()));
    put32(out, static_cast<uint32_t>(entries_.size()));
    put16(out, 0);  // comment length
    return out;
}

}  // namespace tandril::sandbox
