#pragma once
// The shared Platform object: whether an application holds a local copy
// open.
//
// On POSIX systems one scan of every process's open files answers all
// questions for OPEN_FILES_RELOAD_TIMEOUT (10 s): the monitor asks about
// every file once a second, and a scan of /proc costs far more than a set
// lookup. The scan runs only when asked after the set has gone stale, so an
// agent with no files under edit never scans. Answers may lag by up to 10 s.
//
// On Linux each scan adds the processes it sees with a file under the
// watched folder (holding it or another entry of its edit folder open, or
// naming it on their command line) to those remembered for it, and drops
// the remembered ones that have ended; a file counts as open while one of
// them runs (editing/open_files.h). The Emacs lock link beside a file is
// read at every question, since Emacs keeps it only while the buffer has
// unsaved changes: one lstat() when there is none.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/os/clock.h"
#include "editing/open_files.h"

namespace tandril {

class Platform {
  public:
    using FolderFn = std::function<std::filesystem::path()>;
    // `temp_folder` gives the folder whose files are watched (it is not
    // created). The clock's monotonic time decides when to scan again.
    Platform(Clock& clock, FolderFn temp_folder);

    bool is_file_locked(const std::filesystem::path& path);
    // The next question scans again whatever the clock says; what the
    // earlier scans have seen is kept (tests, which start and end
    // applications between two ticks).
    void rescan_at_next_question();

  private:
    using Holders = std::vector<platform::ProcessId>;
    // What is worked out once per path and scan: the canonical names under
    // which a holder of the path is remembered (its own and, on Linux, its
    // edit folder's, each as given and as the kernel names it through
    // symbolic links), where its Emacs lock would be, and the answer.
    struct Question {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string lock_path;
        bool held = false;
    };
    Question& question(const std::filesystem::path& path);
    void reload_open_files();
    // Drops the holders that have ended; `seen` are the ids this scan met.
    void forget_ended(const std::unordered_map<long, std::optional<std::uint64_t>>& seen);

    Clock& clock_;
    FolderFn temp_folder_;
    std::mutex mutex_;
    std::optional<double> last_load_;
    // Canonical path of a file (or folder) below the watched folder -> the
    // processes seen holding it open or naming it.
    std::unordered_map<std::string, Holders> file_holders_;
    // Canonical path of an edit folder (strictly below the watched folder)
    // -> the processes seen holding any entry of it open.
    std::unordered_map<std::string, Holders> folder_holders_;
    // The questions asked since the last scan.
    std::unordered_map<std::string, Question> questions_;
};

// The process-wide object's answer (system clock, the agent's temporary
// folder, made on first use); the only way to reach that object.
bool is_locked(const std::filesystem::path& path);

}  // namespace tandril
