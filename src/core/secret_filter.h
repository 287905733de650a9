#pragma once
// Masks OAuth access tokens in text bound for the access log: every
// "access_token=<letters, digits, _ or ->" becomes the name, "=" and a fixed
// 36-character mask, whatever the token's length.

#include <string>
#include <string_view>

namespace tandril {

inline constexpr const char* ACCESS_TOKEN_MASK = "********-****-****-****-************";

std::string mask_access_tokens(std::string_view text);

}  // namespace tandril
