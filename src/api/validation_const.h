#pragma once
// Patterns and messages of request validation. The patterns follow Python's
// `re` (see editing/pcre_pattern.h): Unicode \w, \d and \s, and "$" also
// matching just before one line feed that closes the text.

namespace tandril::validation_const {

// From the start: scheme "://" host, an optional port, then the end.
inline constexpr const char* RE_URL_PATTERN = R"(^\w+://[^:/@#?\s]+(:\d+)?$)";

// Searched anywhere: "//" or a trailing "/"; an element ending in a dot or
// in white space; any of the eight characters Windows file names can't hold;
// a control character (U+0000 to U+001F, DEL). A NUL would cut the name at
// every system call, so the file written would not be the file checked, and
// U+001C to U+001F are blanks to a strip but not to "\s".
inline constexpr const char* RE_INVALID_PATH_PATTERN =
    R"(/+(/|$)|\.+(/|$)|\s+(/|$)|[":<>|*?\\][^/]*(/|$)|[\x00-\x1f\x7f])";

inline constexpr const char* MSG_LENGTH = "Should have length between ";
inline constexpr const char* MSG_URL = "Should be an URL";
inline constexpr const char* MSG_PATH = "Should not contain characters forbidden for path";
inline constexpr const char* MSG_DOMAIN = "Should be a legitimate Brolda domain";

}  // namespace tandril::validation_const
