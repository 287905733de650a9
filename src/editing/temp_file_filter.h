#pragma once
// Which files are an application's leftovers rather than the user's work:
// lock files, partial downloads, OS metadata, the agent's own upload copy.
// Such files are never uploaded and never rescued to the Desktop.

#include <filesystem>
#include <string_view>

namespace tandril {

// True when the base name `name` matches the filtered-name pattern.
bool is_filtered_name(std::string_view name);

// The name test, then the file-system test of the platform (attributes on
// Windows, symbolic links elsewhere). With `verbose`, a temporary file is
// logged with its reason. Never throws for file-system errors.
bool is_temporary_file(const std::filesystem::path& path, bool verbose = true);

}  // namespace tandril
