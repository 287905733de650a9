#pragma once
// The MIME type of a file name by its extension, from the operating
// system's table (the mime.types files on Linux and macOS, the registry on
// Windows) over a small built-in table of common document types.

#include <optional>
#include <string>
#include <string_view>

namespace tandril::platform {

// The type for `path`'s extension ("a/b/Plan.DOCX" → the .docx type); a
// compression suffix (.gz, .bz2, .xz, .Z, .br) is looked through
// ("x.tar.gz" → the .tar type). Nothing when the extension is unknown.
std::optional<std::string> guess_mime_type(std::string_view path);

}  // namespace tandril::platform
