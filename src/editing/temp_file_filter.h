#pragma once
// Which files are an application's leftovers rather than the user's work:
// lock files, partial downloads, OS metadata, the agent's own upload copy.
// Such files are never uploaded and never rescued to the Desktop.

#include <filesystem>
#include <string_view>

namespace tandril {

// True when the base name `name` matches the filtered-name pattern.
bool is_filtered_name(std::string_view name);

// True when the base name `name` alone makes a file temporary: the
// filtered-name pattern, or a name only this platform's applications leave
// (on Linux vim's, Emacs's, Kate's and GLib's temporary files).
bool is_temporary_name(std::string_view name);

// The name test, then the file-system test of the platform (attributes on
// Windows, symbolic links elsewhere). With `verbose`, a temporary file is
// logged with its reason. Never throws for file-system errors.
bool is_temporary_file(const std::filesystem::path& path, bool verbose = true);

}  // namespace tandril
