#pragma once
// Recognises the plain-text access tokens that older versions stored: two or
// more runs of word characters (letters and digits of any script, and "_")
// joined by single hyphens, and nothing else. An encrypted token holds a "."
// and never matches.

#include <string_view>

namespace tandril::storage {

bool is_plain_token(std::string_view token);

}  // namespace tandril::storage
