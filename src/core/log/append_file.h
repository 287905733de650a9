#pragma once
// The few descriptor calls a log file needs, per system: the log writer must
// reach the file through a descriptor (not a stream) so that standard error
// can point at the same file.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tandril::append_file {

// Opens `path` for appending (created owner-only, not inherited by child
// processes); -1 on failure.
int open(const std::filesystem::path& path);
// The file's current size; -1 when unknown.
std::int64_t size(int fd);
// Writes everything (retrying short writes); false on an error.
bool write_all(int fd, std::string_view bytes);
// Points the process's standard error at `fd` (flushing what stderr holds).
void redirect_stderr(int fd);
// Called before the file standard error points at is renamed away: where an
// open file can be renamed (POSIX) nothing happens; elsewhere standard error
// is let go of until redirect_stderr points it at the new file.
void release_stderr();

// A second descriptor of standard error as it is now (the terminal, before
// it becomes the system log), not inherited by child processes; -1 when
// there is none.
int duplicate_stderr();

}  // namespace tandril::append_file
