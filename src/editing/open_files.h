#pragma once
// Which processes have to do with the files under edit, per platform.
//
// POSIX systems (Linux, macOS) can list every open file of every process, so
// the caller scans once and answers many questions from the result. Windows
// cannot list them without privileges; there the caller probes the folder
// that holds the file instead.
//
// What counts as "open" differs too. On macOS the file itself must be held
// open, and only while it is. Most Linux editors hold nothing once they have
// read the file (Emacs, Kate, gedit, nano, VS Code) or only a swap file
// beside it (vim), and their lock and swap files outlive an editor that
// crashed. So on Linux a process seen with a file keeps it open for as long
// as it runs: seen holding any entry of the file's edit folder, naming the
// file on its command line, or named by the Emacs lock link beside it. A
// process is known by its id and its start time, so an id that the system
// has since handed to a later process does not count; a lock or swap file
// whose editor is gone counts for nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tandril::platform {

// One process for as long as it runs.
struct ProcessId {
    long pid = 0;
    // When it started, in the system's own measure (clock ticks since boot on
    // Linux, microseconds since the epoch on macOS): a later process with the
    // same id has another value.
    std::uint64_t start = 0;
    bool operator==(const ProcessId&) const = default;
};

// True where open files are found by scan_processes (POSIX), false where
// folder_holds_open_entry answers (Windows).
bool open_files_by_scan();

// How a scanned process has to do with a path.
enum class Use {
    held,   // it has the file open
    named,  // the path is an argument of its command line (Linux)
};

// Calls `visit` with every process id and the path of every file it holds
// open, as the kernel names it (also sockets, pipes and the like on Linux,
// which never look like a path under a folder), and on Linux with every
// absolute path on its command line. A process that refuses or vanishes is
// skipped; other errors are logged and the walk goes on.
// Linux leaves out the calling process: the agent itself opens files in an
// edit folder (it reads the local copy and writes and sends the upload copy
// beside it), and under the folder rule below that would make every file it
// uploads look open to itself.
void scan_processes(const std::function<void(long pid, const std::string& path, Use use)>& visit);

// The start of the running process `pid`; nothing when there is none, or when
// it has ended and only waits to be reaped (a zombie holds nothing and will
// never save again).
std::optional<std::uint64_t> process_start(long pid);

// True where a process seen with a file keeps it open until the process ends
// (Linux); false where it counts only while a scan sees it holding the file.
bool holders_outlive_their_hold();

// True where a file counts as open while another process holds any entry
// of the folder that holds it, not just the file (Linux). Only folders below
// the watched folder are edit folders; the rule never applies to it.
bool folder_entry_counts_as_open();

// Linux: where the Emacs lock link of `file` would be (".#name" beside it).
// Other systems: empty, no lock link is looked for.
std::string editor_lock_path(const std::filesystem::path& file);

// Linux: the process that the Emacs lock at `lock_path` names (a symbolic
// link, or on file systems without them a small file, to
// "user@host.PID:BOOT"), if it runs and started before the lock was made;
// no lock, the leftover of an Emacs that is gone, or a lock that names an
// id the system has reused, give nothing. Other systems: nothing.
std::optional<ProcessId> editor_lock_owner(const std::string& lock_path);

// Windows: true when some entry of the folder holding `file` cannot be opened
// for reading and writing with no sharing (an application holds the file,
// its lock file beside it, a read-only file or a subfolder). A folder that
// cannot be listed answers false (logged). Other systems: false.
bool folder_holds_open_entry(const std::filesystem::path& file);

}  // namespace tandril::platform
