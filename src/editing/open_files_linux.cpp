#include "editing/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/files/unique_fd.h"
#include "core/log/log.h"
#include "core/log/log_tag.h"

namespace tandril::platform {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A process that ended or that we may not look into is simply skipped.
bool skippable(int error) {
    return error == ENOENT || error == ESRCH || error == EACCES || error == EPERM;
}

void log_os_error(int error, const std::string& where) {
    log::warn("OSError occured while listing open files. Original exception: {0}",
              client_const::CTX_UTIL, where + ": " + std::strerror(error));
}

bool all_digits(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// Up to `limit` bytes of a small file below /proc (or anywhere, with
// AT_FDCWD); empty when it cannot be read.
std::string read_small(int dir_fd, const char* name, std::size_t limit) {
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {};
    std::string text;
    char block[4096];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(block, static_cast<std::size_t>(n));
    }
    if (text.size() > limit) text.resize(limit);
    return text;
}

void scan_open_files_of(int proc_fd, const char* pid, long id,
                        const std::function<void(long, const std::string&, Use)>& visit) {
    const std::string fd_dir = std::string(pid) + "/fd";
    const int dir_fd = ::openat(proc_fd, fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        if (!skippable(errno)) log_os_error(errno, "/proc/" + fd_dir);
        return;
    }
    Dir dir(::fdopendir(dir_fd));
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    char target[4096];
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!all_digits(entry->d_name)) continue;
        const ssize_t n = ::readlinkat(dir_fd, entry->d_name, target, sizeof target);
        if (n < 0) {
            if (!skippable(errno)) log_os_error(errno, "/proc/" + fd_dir + "/" + entry->d_name);
            continue;
        }
        if (n > 0 && target[0] == '/')
            visit(id, std::string(target, static_cast<std::size_t>(n)), Use::held);
    }
}

// A command line longer than this is cut; the paths an application is
// started with come first, and the agent starts it with one.
constexpr std::size_t COMMAND_LINE_LIMIT = 64 * 1024;

void scan_command_line_of(int proc_fd, const char* pid, long id,
                          const std::function<void(long, const std::string&, Use)>& visit) {
    const std::string name = std::string(pid) + "/cmdline";
    const std::string line = read_small(proc_fd, name.c_str(), COMMAND_LINE_LIMIT);
    // The arguments are separated by NUL; the program itself comes first and
    // is no file under edit, but costs nothing to pass on.
    std::size_t begin = 0;
    while (begin < line.size()) {
        std::size_t end = line.find('\0', begin);
        if (end == std::string::npos) end = line.size();
        if (line[begin] == '/') visit(id, line.substr(begin, end - begin), Use::named);
        begin = end + 1;
    }
}

// Seconds since the epoch at which the system booted ("btime" of /proc/stat).
double boot_time() {
    static const double value = [] {
        const std::string stat = read_small(AT_FDCWD, "/proc/stat", 1 << 16);
        const auto at = stat.find("\nbtime ");
        return at == std::string::npos ? 0.0 : std::strtod(stat.c_str() + at + 7, nullptr);
    }();
    return value;
}

double ticks_per_second() {
    static const double value = [] {
        const long ticks = ::sysconf(_SC_CLK_TCK);
        return ticks > 0 ? static_cast<double>(ticks) : 100.0;
    }();
    return value;
}

// The process id that an Emacs lock names: "user@host.PID" with an optional
// ":BOOT" after it; the host may itself hold dots, the id is the part after
// the last one.
std::optional<long> pid_in_emacs_lock(std::string_view text) {
    const auto at = text.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + 1);
    text = text.substr(0, text.find(':'));
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    text.remove_prefix(dot + 1);
    long pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// A process started this long after its lock link was made is a later one
// with the same id. The start is computed from the boot time, which is
// whole seconds and follows the adjustments of the system clock.
constexpr double START_SLACK_SECONDS = 2.0;

}  // namespace

bool open_files_by_scan() {
    return true;
}

bool holders_outlive_their_hold() {
    return true;
}

bool folder_entry_counts_as_open() {
    return true;
}

void scan_processes(const std::function<void(long pid, const std::string& path, Use use)>& visit) {
    const int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) {
        log_os_error(errno, "/proc");
        return;
    }
    Dir proc(::fdopendir(proc_fd));
    if (!proc) {
        ::close(proc_fd);
        log_os_error(errno, "/proc");
        return;
    }
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!all_digits(entry->d_name) || self == entry->d_name) continue;
        const long id = std::strtol(entry->d_name, nullptr, 10);
        scan_open_files_of(proc_fd, entry->d_name, id, visit);
        scan_command_line_of(proc_fd, entry->d_name, id, visit);
    }
}

std::optional<std::uint64_t> process_start(long pid) {
    if (pid <= 0) return std::nullopt;
    const std::string name = "/proc/" + std::to_string(pid) + "/stat";
    const std::string stat = read_small(AT_FDCWD, name.c_str(), 4096);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses,
    // so the fields are counted from the last ")". The state is field 3, the
    // start time (clock ticks after boot) field 22.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
    std::size_t at = close + 2;
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    std::uint64_t start = 0;
    const auto [end, ec] = std::from_chars(stat.data() + at, stat.data() + stat.size(), start);
    if (ec != std::errc()) return std::nullopt;
    return start;
}

std::string editor_lock_path(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (name.empty()) return {};
    return (file.parent_path() / (".#" + name)).string();
}

std::optional<ProcessId> editor_lock_owner(const std::string& lock) {
    if (lock.empty()) return std::nullopt;
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0) return std::nullopt;
    std::string text;
    if (S_ISLNK(st.st_mode)) {
        char target[512];
        const ssize_t n = ::readlink(lock.c_str(), target, sizeof target);
        if (n <= 0) return std::nullopt;
        text.assign(target, static_cast<std::size_t>(n));
    } else if (S_ISREG(st.st_mode)) {
        text = read_small(AT_FDCWD, lock.c_str(), 512);
    } else {
        return std::nullopt;
    }
    const auto pid = pid_in_emacs_lock(text);
    if (!pid) return std::nullopt;
    const auto start = process_start(*pid);
    if (!start) return std::nullopt;
    const double made =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    const double started = boot_time() + static_cast<double>(*start) / ticks_per_second();
    if (started > made + START_SLACK_SECONDS) return std::nullopt;
    return ProcessId{*pid, *start};
}

bool folder_holds_open_entry(const std::filesystem::path&) {
    return false;
}

}  // namespace tandril::platform
