#pragma once
// Extension to MIME type lookup shared by the platform tables.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tandril {

using MimeTable = std::map<std::string, std::string>;  // ".ext" -> type

// Common document and media types, for systems whose own table lacks them.
const MimeTable& builtin_mime_table();

// Reads "type ext1 ext2 ..." lines (mime.types format; "#" starts a comment)
// into `table`, later files overriding earlier ones.
void read_mime_types_file(const std::string& path, MimeTable& table);

// The lookup rule over a finished table (extension as written first, then
// lower-cased; compression suffixes looked through).
std::optional<std::string> lookup_mime_type(std::string_view path, const MimeTable& table);

}  // namespace tandril
