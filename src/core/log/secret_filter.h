#pragma once
// Keeps secrets out of log files.
//
// Access log: every "access_token=<value>" becomes the name, "=" and a fixed
// 36-character mask, whatever the token's length; the value runs to the next
// "&", blank or the end of the text, whatever characters it holds.
//
// Headers: the values of those that carry credentials (Authorization,
// Proxy-Authorization, Cookie, Set-Cookie) are replaced by a fixed mask
// wherever headers are logged; their names stay, so a reader still sees that
// the server set a cookie or that a request was authorised. Error lines turn
// into error reports, so this applies at every level.

#include <string>
#include <string_view>

namespace tandril {

inline constexpr const char* ACCESS_TOKEN_MASK = "********-****-****-****-************";

std::string mask_access_tokens(std::string_view text);

inline constexpr const char* SECRET_HEADER_MASK = "********";

// Whether the header `name` (any letter case) carries credentials.
bool is_secret_header(std::string_view name);
// The value of header `name` as a log line may show it.
std::string loggable_header_value(std::string_view name, std::string_view value);

}  // namespace tandril
