#pragma once
// A gzip member made on the fly, for the "bomb" fault: a short prefix
// followed by many copies of a fill text compresses to a tiny body that
// inflates to any size, without the sandbox ever holding the inflated bytes.

#include <cstdint>
#include <string>

namespace tandril::sandbox {

// gzip(prefix + fill repeated until `fill_bytes` bytes follow the prefix).
// Throws std::runtime_error when zlib fails.
std::string gzip_filled(const std::string& prefix, const std::string& fill, uint64_t fill_bytes);

}  // namespace tandril::sandbox
