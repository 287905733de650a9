#pragma once
// The context tags of the desktop's log entries (trailing blanks are part
// of the tag).

namespace tandril::client_const {

inline constexpr const char* CTX_NOTIFY = "NOTIFY  ";
inline constexpr const char* CTX_SYSTRAY = "SYSTRAY ";

}  // namespace tandril::client_const
