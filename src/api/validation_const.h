#pragma once
// Patterns and messages of request validation. The patterns follow Python's
// `re` (see editing/pcre_pattern.h): Unicode \w, \d and \s, and "$" also
// matching just before one line feed that closes the text.

namespace tandril::validation_const {

// From the start: scheme "://" host, an optional port, then the end.
inline constexpr const char* RE_URL_PATTERN = R"(^\w+://[^:/@#?\s]+(:\d+)?$)";

// Searched anywhere: "//" or a trailing "/"; an element ending in a dot or
// in white space; any of the eight characters Windows file names can't hold.
inline constexpr const char* RE_INVALID_PATH_PATTERN =
    R"(/+(/|$)|\.+(/|$)|\s+(/|$)|[":<>|*?\\][^/]*(/|$))";

inline constexpr const char* MSG_LENGTH = "Should have length between ";
inline constexpr const char* MSG_URL = "Should be an URL";
inline constexpr const char* MSG_PATH = "Should not contain characters forbidden for path";
inline constexpr const char* MSG_DOMAIN = "Should be a legitimate Brolda domain";

}  // namespace tandril::validation_const
