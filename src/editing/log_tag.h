#pragma once
// The context tags of the editing engine's log entries (trailing blanks are
// part of the tag).

namespace tandril::client_const {

// The files under edit: the monitor task and what it does to them.
inline constexpr const char* CTX_MONITOR = "MONITOR ";
// One run of a file's processing (copying, cleanup).
inline constexpr const char* CTX_PROC = "PROC ";

}  // namespace tandril::client_const
