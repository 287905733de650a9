/*
 * Starts a program with its output and errors sent into one pipe, reads that pipe to its end, then
 * collects the exit status. The caller is blocked throughout, with no time limit. Attributes and
 * file actions are prepared first and handed to posix_spawnp together; a failing step throws
 * before anything is started.
 */
#include "core/os/program_output_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "core/files/unique_fd.h"
#include "core/os/child_process.h"
#include "core/os/spawn_actions_posix.h"

extern char** environ;

namespace tandril {

namespace {

void check(int rc, const std::string& what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

struct Spawn {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    Spawn() {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~Spawn() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;
};

}  // namespace

ProgramOutput run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("run_program: no program given");
    std::vector<char*> args;
    // These pointers lead into argv's own strings, which outlive the spawn call.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int ends[2];
    if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // Other programs the agent starts meanwhile must not hold the write
    // end, or the read below would wait for them too.
    keep_from_children(static_cast<std::uintptr_t>(read_end.get()));
    keep_from_children(static_cast<std::uintptr_t>(write_end.get()));

    Spawn spawn;
    // Unlike spawn_detached, no new process group is asked for, so the program stays in the
    // agent's.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    check(::posix_spawnattr_setsigmask(&spawn.attributes, &none), "posix_spawnattr_setsigmask");
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    check(::posix_spawnattr_setsigdefault(&spawn.attributes, &all),
          "posix_spawnattr_setsigdefault");
    // dup2 onto 0-2 clears close-on-exec on the copies; the originals (above
    // 2) go with the rest.
    check(::posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0),
          "posix_spawn file actions");
    check(::posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), 1),
          "posix_spawn file actions");
    // Both streams share one pipe, which keeps their text in the order it was written.
    check(::posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), 2),
          "posix_spawn file actions");
    // File actions run in the order they were added, so this must follow the dup2 calls, which
    // still need the pipe. It must also precede setflags, because it may add a flag.
    check(spawn_actions::close_all_but_standard(spawn.actions, flags), "posix_spawn file actions");
    check(::posix_spawnattr_setflags(&spawn.attributes, flags), "posix_spawnattr_setflags");

    pid_t pid = -1;
    check(::posix_spawnp(&pid, args[0], &spawn.actions, &spawn.attributes, args.data(), environ),
          "cannot start " + argv[0]);
    // The read sees the end only when every write end is closed, the agent's own included; keeping
    // this one would block the loop for ever.
    write_end.reset();

    ProgramOutput result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // A read error other than EINTR ends the loop like end of file, keeping what was read
            // so far.
            break;
        }
    }
    // Waiting comes after reading: a program that fills the pipe blocks until someone empties it,
    // and would never exit.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tandril
