/*
 * Answers on macOS through libproc which files other processes hold open. scan_processes lists the
 * process ids, then the descriptors of each process, then asks the path behind each file
 * descriptor and hands it to the visitor. Nothing is kept between calls, and a process may end at
 * any step, so a failed query yields an empty list or a skip and the walk goes on. The functions
 * for command lines, lock links and folder probes have fixed answers here.
 */
#include "editing/open_files.h"

#include <libproc.h>
#include <sys/proc.h>
#include <sys/proc_info.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/log/log_tag.h"

namespace tandril::platform {

namespace {

bool skippable(int error) {
    return error == ESRCH || error == EPERM || error == EACCES || error == ENOENT;
}

void log_os_error(int error, const std::string& where) {
    log::warn("OSError occured while listing open files. Original exception: {0}",
              client_const::CTX_UTIL, where + ": " + std::strerror(error));
}

// libproc is called twice: with a null buffer it returns the bytes needed, then it fills the
// buffer and returns the bytes written. Both are byte counts, so 400 bytes mean 100 four-byte ids.
std::vector<pid_t> all_pids() {
    const int bytes = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
    if (bytes <= 0) return {};
    // Room for processes started between the two calls.
    std::vector<pid_t> pids(static_cast<std::size_t>(bytes) / sizeof(pid_t) + 64);
    const int got =
        proc_listpids(PROC_ALL_PIDS, 0, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (got <= 0) return {};
    // Cuts off the unused spare entries, which would otherwise stay as id 0.
    pids.resize(static_cast<std::size_t>(got) / sizeof(pid_t));
    return pids;
}

std::vector<proc_fdinfo> fds_of(pid_t pid) {
    const int bytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (bytes <= 0) {
        if (!skippable(errno)) log_os_error(errno, "proc_pidinfo(" + std::to_string(pid) + ")");
        return {};
    }
    // The 16 spare entries leave room for descriptors opened between the two calls.
    std::vector<proc_fdinfo> fds(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) + 16);
    const int got = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                                 static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
    if (got <= 0) return {};
    fds.resize(static_cast<std::size_t>(got) / sizeof(proc_fdinfo));
    return fds;
}

void scan_process(pid_t pid, const std::function<void(long, const std::string&, Use)>& visit) {
    for (const auto& fd : fds_of(pid)) {
        // Sockets, pipes and other kinds have no vnode, so the path query below does not apply to
        // them.
        if (fd.proc_fdtype != PROX_FDTYPE_VNODE) continue;
        vnode_fdinfowithpath info{};
        const int got =
            proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDVNODEPATHINFO, &info, sizeof info);
        // Only a completely filled structure is used; errno has a meaning only when nothing was
        // returned.
        if (got != static_cast<int>(sizeof info)) {
            if (got <= 0 && !skippable(errno))
                log_os_error(errno, "proc_pidfdinfo(" + std::to_string(pid) + ")");
            continue;
        }
        if (info.pvip.vip_path[0] == '/') visit(pid, info.pvip.vip_path, Use::held);
    }
}

}  // namespace

bool open_files_by_scan() {
    return true;
}

void scan_processes(const std::function<void(long pid, const std::string& path, Use use)>& visit) {
    for (const pid_t pid : all_pids())
        if (pid > 0) scan_process(pid, visit);
}

std::optional<std::uint64_t> process_start(long pid) {
    if (pid <= 0) return std::nullopt;
    proc_bsdinfo info{};
    const int got = proc_pidinfo(static_cast<pid_t>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info);
    // Exited but unreaped processes count as gone.
    if (got != static_cast<int>(sizeof info) || info.pbi_status == SZOMB) return std::nullopt;
    // Seconds and microseconds become one number: 1700000000 s and 250000 µs give
    // 1700000000250000.
    return static_cast<std::uint64_t>(info.pbi_start_tvsec) * 1000000u +
           static_cast<std::uint64_t>(info.pbi_start_tvusec);
}

// macOS applications hold the document open while it is open in a window,
// and many stay running after its window closed: only the hold counts.
bool holders_outlive_their_hold() {
    return false;
}

// Platform then compares the file's own path only, so another open entry beside it does not count.
bool folder_entry_counts_as_open() {
    return false;
}

std::string editor_lock_path(const std::filesystem::path&) {
    return {};
}

std::optional<ProcessId> editor_lock_owner(const std::string&) {
    return std::nullopt;
}

bool folder_holds_open_entry(const std::filesystem::path&) {
    return false;
}

}  // namespace tandril::platform
