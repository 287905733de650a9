#include "editing/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

}  // namespace

bool open_files_by_scan() {
    return true;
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
    while (const dirent* entry = ::readdir(proc.get()))
        if (all_digits(entry->d_name)) scan_process(proc_fd, entry->d_name, visit);
}

bool folder_holds_open_entry(const std::filesystem::path&) {
    return false;
}

}  // namespace tandril::platform
