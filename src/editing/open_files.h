#pragma once
// Which files other processes hold open, per platform.
//
// POSIX systems (Linux, macOS) can list every open file of every process, so
// the caller scans once and answers many questions from the result. Windows
// cannot list them without privileges; there the caller probes the folder
// that holds the file instead.
//
// What counts as "open" differs too. On macOS the file itself must be held
// open. Many Linux editors read the file, close it and keep only a swap or
// lock file beside it (vim, LibreOffice, Emacs, Kate), so on Linux a file
// also counts as open while another process holds any entry of its edit
// folder, or while such an editor's lock file sits beside it.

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
// Linux leaves out the calling process: the agent itself opens files in an
// edit folder (it reads the local copy and writes and sends the upload copy
// beside it), and under the folder rule below that would make every file it
// uploads look open to itself.
void scan_open_files(const std::function<void(const std::string& path)>& visit);

// True where a file counts as open while another process holds any entry
// of the folder that holds it, not just the file (Linux). Only folders below
// the watched folder are edit folders; the rule never applies to it.
bool folder_entry_counts_as_open();

// Linux: true when a lock or swap file that a known editor keeps beside a
// file it has open sits in the folder of `file`: vim's ".name.swp" (and its
// successors ".name.swo" down to ".name.swa"), LibreOffice's
// ".~lock.name#", Emacs's ".#name" (a symbolic link, usually dangling) and
// Kate's ".name.kate-swp". A folder that cannot be listed answers false.
// Other systems: false.
bool editor_lock_file_beside(const std::filesystem::path& file);

// Windows: true when some entry of the folder holding `file` cannot be opened
// for reading and writing with no sharing (an application holds the file,
// its lock file beside it, a read-only file or a subfolder). A folder that
// cannot be listed answers false (logged). Other systems: false.
bool folder_holds_open_entry(const std::filesystem::path& file);

}  // namespace tandril::platform
