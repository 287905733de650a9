#pragma once
// Whole-file reading and replacing. A replaced file is never seen
// half-written, even after a crash or power loss: the bytes go to a new file
// beside the target, reach the disk, and are renamed over the target in one
// step. The agent's own private files (TLS key and certificate, the
// credential fallback) and the system's hosts file both go through here.

#include <filesystem>
#include <string>
#include <string_view>

namespace tandril {

struct ReplaceOptions {
    enum class Mode {
        // Owner-only (0600 on POSIX; on Windows the new file inherits the
        // ACL of the per-user folder), whatever the umask or the mode of the
        // file it replaces. The target need not exist; its folder must.
        Private,
        // The target must exist; a symbolic link is followed to it and the
        // new file takes over its permissions and, where the system lets us,
        // its owner.
        KeepTarget,
    };
    Mode mode = Mode::Private;
    // Where the system refuses a new file beside the target or the rename
    // (a folder only the file is writable in; a file bind-mounted into a
    // container, which cannot be renamed over), rewrite the target in place
    // instead. Only for files that must change even at the cost of a
    // non-atomic write (the hosts file).
    bool in_place_fallback = false;
};

// Throws std::filesystem::filesystem_error (a std::system_error) with the
// system's reason; on failure the target is unchanged (except after an
// in-place rewrite that itself failed) and no temporary file is left.
void replace_file(const std::filesystem::path& path, std::string_view bytes,
                  const ReplaceOptions& options = {});

// Creates `path` empty and owner-only when nothing is there; an existing
// file keeps its content and mode. For files that other code then opens
// (the database, whose journal files take the mode of the database file).
// Throws std::filesystem::filesystem_error.
void create_private_file(const std::filesystem::path& path);

// The file's bytes as they are. Throws std::filesystem::filesystem_error.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace tandril
