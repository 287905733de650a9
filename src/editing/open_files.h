#pragma once
// Which files other processes hold open, per platform.
//
// POSIX systems (Linux, macOS) can list every open file of every process, so
// the caller scans once and answers many questions from the result. Windows
// cannot list them without privileges; there the caller probes the folder
// that holds the file instead.

#include <filesystem>
#include <functional>
#include <string>

namespace tandril::platform {

// True where open files are found by scan_open_files (POSIX), false where
// folder_holds_open_entry answers (Windows).
bool open_files_by_scan();

// Calls `visit` with the path of every file that any process holds open, as
// the kernel names it (also sockets, pipes and the like on Linux, which
// never look like a path under a folder). A process that refuses or vanishes
// is skipped; other errors are logged and the walk goes on.
void scan_open_files(const std::function<void(const std::string& path)>& visit);

// Windows: true when some entry of the folder holding `file` cannot be opened
// for reading and writing with no sharing (an application holds the file,
// its lock file beside it, a read-only file or a subfolder). A folder that
// cannot be listed answers false (logged). Other systems: false.
bool folder_holds_open_entry(const std::filesystem::path& file);

}  // namespace tandril::platform
