#pragma once
// Percent-encoding of cloud paths for URLs.

#include <string>
#include <string_view>

namespace tandril::cloud {

// The UTF-8 bytes of `path` with every byte except ASCII letters, digits,
// "_", ".", "-", "~" and "/" written as %XX (upper-case hexadecimal).
std::string quote_path(std::string_view path);

}  // namespace tandril::cloud
