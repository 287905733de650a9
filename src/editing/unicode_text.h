#pragma once
// Unicode helpers for file names and paths (utf8proc).

#include <filesystem>
#include <string>
#include <string_view>

namespace tandril {

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The form in which two paths are compared: Unicode NFC, then lower case as
// Python's str.lower() does it (final sigma becomes "ς", "İ" becomes "i̇").
// Bytes that are not valid UTF-8 are kept as they are, so two different
// undecodable names never become equal.
std::string canonical_path(std::string_view path);

// Whether two names (or paths) have the same canonical form: on the file
// systems of Windows and macOS, which ignore case and keep or fold Unicode
// normalisation, they name the same file.
bool same_canonical_name(std::string_view a, std::string_view b);

// `text` without its invisible format characters (Unicode category Cf: zero
// width space and joiners, direction marks and overrides, word joiner, byte
// order mark, ...). Bytes that are not valid UTF-8 are kept.
std::string without_format_characters(std::string_view text);

}  // namespace tandril
