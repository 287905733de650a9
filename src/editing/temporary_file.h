#pragma once
// The parts of the temporary-file test that differ per platform. The file
// system: Windows looks at the hidden, system and temporary attributes;
// macOS and Linux treat a symbolic link as temporary (an application's lock
// link or alias, never the user's document). The names: Linux editors leave
// swap, lock and auto-save files the shared filtered-name pattern does not
// know.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::platform {

// The reason `path` counts as temporary, or nullopt when it does not. Never
// throws: a file whose attributes cannot be read is not temporary (logged).
std::optional<std::string> temporary_file_reason(const std::filesystem::path& path);

// True when the base name `name` is a leftover of this platform's own
// applications that the filtered-name pattern, shared by every platform,
// does not know. Linux: vim's swap files and write probe, Emacs's lock and
// auto-save files, Kate's swap files and GLib's atomic-save files. Other
// systems: none.
bool is_platform_temporary_name(std::string_view name);

}  // namespace tandril::platform
