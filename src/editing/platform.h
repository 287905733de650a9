#pragma once
// The shared Platform object: whether an application holds a local copy
// open, and facts about the operating system.
//
// On POSIX systems one scan of every process's open files answers all
// questions for OPEN_FILES_RELOAD_TIMEOUT (10 s): the monitor asks about
// every file once a second, and a scan of /proc costs far more than a set
// lookup. The scan runs only when asked after the set has gone stale, so an
// agent with no files under edit never scans. Answers may lag by up to 10 s.
//
// On Linux a file also counts as open while another process holds any entry
// of its edit folder (an editor's swap file, say) or while a known editor's
// lock file sits beside it (editing/open_files.h); the edit folder's entries
// come from the same scan, the lock files from listing the file's folder the
// first time it is asked about after a scan, kept as long as the scan.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"

namespace tandril {

class Platform {
  public:
    using FolderFn = std::function<std::filesystem::path()>;
    // `temp_folder` gives the folder whose files are watched (it is not
    // created). The clock's monotonic time decides when to scan again.
    Platform(Clock& clock, FolderFn temp_folder);

    bool is_file_locked(const std::filesystem::path& path);

    // Computed once per process.
    static std::string get_name();
    static std::string get_os_version();
    static std::string get_bitness();

  private:
    bool held_by_scan(const std::filesystem::path& path) const;
    void reload_open_files();

    Clock& clock_;
    FolderFn temp_folder_;
    std::mutex mutex_;
    std::optional<double> last_load_;
    std::unordered_set<std::string> open_files_;
    // The folders strictly below the watched folder that hold an open file.
    std::unordered_set<std::string> open_folders_;
    // The answer for each path asked about since the last scan.
    std::unordered_map<std::string, bool> answers_;
};

// The process-wide object's answer (system clock, the agent's temporary
// folder, made on first use); the only way to reach that object.
bool is_locked(const std::filesystem::path& path);
// Platform::get_name().
std::string get_platform_name();

}  // namespace tandril
