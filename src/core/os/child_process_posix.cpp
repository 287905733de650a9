#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/os/child_process.h"
#include "core/os/spawn_actions_posix.h"
#include "core/os/thread_name.h"

extern char** environ;

namespace tandril {

namespace {

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { ::posix_spawnattr_init(&value); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct SpawnActions {
    posix_spawn_file_actions_t value;
    SpawnActions() { ::posix_spawn_file_actions_init(&value); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&value); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

void check(int rc, const std::string& what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

// The reaper: one detached thread per started program, blocked in waitpid
// until that program ends, so it never lingers as a zombie. It holds nothing
// but the process id, so it may outlive every object of the agent; the
// process's exit ends it. (A double fork would spare the thread, but would
// need fork() in this threaded process or a helper program to exec.)
void reap_when_done(pid_t pid, std::function<void(int)> on_exit) {
    std::thread([pid, on_exit = std::move(on_exit)] {
        set_current_thread_name("REAPER");
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (on_exit && done == pid) on_exit(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
}

}  // namespace

std::int64_t spawn_detached(const std::vector<std::string>& argv,
                            std::function<void(int exit_status)> on_exit) {
    if (argv.empty()) throw std::invalid_argument("spawn_detached: no program given");
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    SpawnAttributes attributes;
    SpawnActions actions;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    sigset_t none;
    sigemptyset(&none);
    check(::posix_spawnattr_setsigmask(&attributes.value, &none), "posix_spawnattr_setsigmask");
    // Every signal back to its default action: the agent's watched signals
    // and whatever it or a library ignores (SIGPIPE), which exec keeps.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    check(::posix_spawnattr_setsigdefault(&attributes.value, &all),
          "posix_spawnattr_setsigdefault");
    check(::posix_spawnattr_setpgroup(&attributes.value, 0), "posix_spawnattr_setpgroup");
    check(spawn_actions::close_all_but_standard(actions.value, flags), "posix_spawn file actions");
    check(::posix_spawnattr_setflags(&attributes.value, flags), "posix_spawnattr_setflags");

    pid_t pid = -1;
    check(::posix_spawnp(&pid, args[0], &actions.value, &attributes.value, args.data(), environ),
          "cannot start " + argv[0]);
    reap_when_done(pid, std::move(on_exit));
    return pid;
}

void keep_from_children(std::uintptr_t descriptor) {
    const int fd = static_cast<int>(descriptor);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace tandril
