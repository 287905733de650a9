#pragma once
// The context tags of the storage's log entries (trailing blanks are part
// of the tag).

namespace tandril::client_const {

inline constexpr const char* CTX_DB = "DB ";
// The stored credentials: the token keystore and the key file, also when
// start-up moves them on.
inline constexpr const char* CTX_MAIN = "MAIN ";

}  // namespace tandril::client_const
