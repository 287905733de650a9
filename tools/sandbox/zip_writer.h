#pragma once
// A ZIP archive with stored (uncompressed) entries: enough for the sample
// documents, since an OpenDocument or Office Open XML file is a ZIP package
// of a few small XML parts, and OpenDocument even wants its first entry
// ("mimetype") stored. Names are written as given (ASCII), without the
// data-descriptor or ZIP64 records that small archives never need.

#include <cstdint>
#include <string>
#include <string_view>

namespace tandril::sandbox {

// CRC-32 as ZIP computes it (reflected polynomial 0xEDB88320).
uint32_t crc32(std::string_view data);

class ZipWriter {
  public:
    // Entries keep the order they are added in.
    void add(std::string_view name, std::string_view data);
    // The whole archive: the entries, the central directory and its end record.
    std::string finish() const;

  private:
    std::string entries_;    // local headers and data
    std::string directory_;  // central directory headers
    uint16_t count_ = 0;
};

}  // namespace tandril::sandbox
