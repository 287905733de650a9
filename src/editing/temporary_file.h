#pragma once
// The part of the temporary-file test that asks the file system rather than
// the name: Windows looks at the hidden, system and temporary attributes;
// macOS and Linux treat a symbolic link as temporary (an application's
// lock link or alias, never the user's document).

#include <filesystem>
#include <optional>
#include <string>

namespace tandril::platform {

// The reason `path` counts as temporary, or nullopt when it does not. Never
// throws: a file whose attributes cannot be read is not temporary (logged).
std::optional<std::string> temporary_file_reason(const std::filesystem::path& path);

}  // namespace tandril::platform
