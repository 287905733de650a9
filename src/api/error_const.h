#pragma once
// Error codes of the local web API, each sent with its message.

namespace tandril::error_const {

inline constexpr const char* FILE_NOT_FOUND = "FILE_NOT_FOUND";
inline constexpr const char* FILE_NOT_FOUND_MSG = "File not found";
inline constexpr const char* OAUTH_TOKEN_NOT_FOUND = "OAUTH_TOKEN_NOT_FOUND";
inline constexpr const char* OAUTH_TOKEN_NOT_FOUND_MSG = "Oauth token not found";
inline constexpr const char* OAUTH_TOKEN_INVALID = "OAUTH_TOKEN_INVALID";
inline constexpr const char* OAUTH_TOKEN_INVALID_MSG = "Oauth token is invalid";
inline constexpr const char* FILE_BUSY_REASON = "File is already being edited.";

}  // namespace tandril::error_const
