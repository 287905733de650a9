#pragma once
// Whole-file reading and replacing for system files the agent edits (the
// hosts file). Failures throw std::system_error with the system's reason.

#include <filesystem>
#include <string>
#include <string_view>

namespace tandril::trust {

// The file's bytes as they are.
std::string read_file_bytes(const std::filesystem::path& path);

// Replaces the contents of the existing file `path` with `bytes` so that a
// reader sees either the old or the new file, never a half-written one: the
// bytes go to a temporary file beside the target (a symbolic link is
// followed to its target), are flushed to disk, take over the target's
// permissions and owner, and are renamed over it. Where the system refuses a
// new file or the rename (a folder only the file is writable in, a file
// bind-mounted into a container, which cannot be renamed over), the file is
// rewritten in place instead.
void replace_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tandril::trust
