#pragma once
// The files a transfer writes through: an unnamed spool file for bodies too
// large for memory, and the partial file of a download.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/files/unique_fd.h"

namespace tandril::http {

// An unnamed file in the temporary folder: nothing is left behind even when
// the process dies mid-transfer. Invalid when none can be made.
UniqueFd anonymous_temp_file();

// Creates (or truncates) `path` owner-only for writing, never through a
// symbolic link. Throws std::system_error when it cannot be opened.
UniqueFd create_partial_file(const std::filesystem::path& path);

// Reads up to `size` bytes at `offset`, retrying short reads; fewer only at
// the end of the file. Throws std::system_error on a read error.
std::size_t read_at(int fd, char* out, std::size_t size, std::uint64_t offset);

}  // namespace tandril::http
