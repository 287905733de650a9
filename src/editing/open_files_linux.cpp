#include "editing/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/log.h"
#include "core/log_contexts.h"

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

void scan_process(int proc_fd, const char* pid,
                  const std::function<void(const std::string&)>& visit) {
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
        if (n > 0 && target[0] == '/') visit(std::string(target, static_cast<std::size_t>(n)));
    }
}

// vim names its swap file after the file with ".swp" and, when that one
// exists (another vim, or a crash's leftover), ".swo" and on down to ".swa";
// in the file's own folder it puts a dot before the name unless the name
// already starts with one.
bool is_vim_swap_of(std::string_view entry, const std::string& name) {
    const std::string stem = (name.front() == '.' ? name : "." + name) + ".sw";
    return entry.size() == stem.size() + 1 && entry.substr(0, stem.size()) == stem &&
           entry.back() >= 'a' && entry.back() <= 'p';
}

bool is_editor_lock_of(std::string_view entry, const std::string& name) {
    return is_vim_swap_of(entry, name) || entry == ".~lock." + name + "#" || entry == ".#" + name ||
           entry == "." + name + ".kate-swp";
}

}  // namespace

bool open_files_by_scan() {
    return true;
}

bool folder_entry_counts_as_open() {
    return true;
}

bool editor_lock_file_beside(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (name.empty()) return false;
    std::error_code ec;
    std::filesystem::directory_iterator it(file.parent_path(), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (is_editor_lock_of(it->path().filename().string(), name)) return true;
    return false;
}

void scan_open_files(const std::function<void(const std::string& path)>& visit) {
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
    while (const dirent* entry = ::readdir(proc.get()))
        if (all_digits(entry->d_name) && self != entry->d_name)
            scan_process(proc_fd, entry->d_name, visit);
}

bool folder_holds_open_entry(const std::filesystem::path&) {
    return false;
}

}  // namespace tandril::platform
