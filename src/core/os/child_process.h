#pragma once
// Starting other programs (the desktop's opener for an edited file, say)
// with nothing of the agent's own set-up, and keeping the agent's own
// descriptors out of such programs.
//
// What a started program would otherwise inherit: the signal mask (the
// agent blocks SIGINT, SIGTERM, SIGHUP and SIGUSR2 in every thread, so an
// editor would ignore SIGTERM), ignored signals (SIGPIPE), and every
// descriptor or handle opened without close-on-exec (an edited file open
// for upload, the listener's connections).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tandril {

// Starts `argv[0]` with the arguments `argv` and returns at once with the
// new process's id. No shell is involved: each argument reaches the program
// as it is (on POSIX a bare name is looked up in PATH). The program gets
// the agent's standard input, output and error and no other descriptor or
// handle; on POSIX an empty signal mask, the default action for every
// signal, and a process group of its own (a Ctrl-C or a group kill meant
// for the agent does not reach it). Nothing is left to reap: on POSIX a
// detached thread waits for the child (see child_process_posix.cpp); on
// Windows the process handle is closed at once.
// Throws std::system_error when the program can't be started, and
// std::invalid_argument for an empty `argv`.
// `on_exit`, when given, is called with the program's exit status (-1 when
// it was killed by a signal) on a background thread once it has ended.
std::int64_t spawn_detached(const std::vector<std::string>& argv,
                            std::function<void(int exit_status)> on_exit = {});

// Marks a descriptor or socket that a library created (libcurl's and the
// HTTPS listener's sockets) so that no started program inherits it.
void keep_from_children(std::uintptr_t descriptor);

// The command line CreateProcessW needs for `argv`: each argument quoted so
// that the C runtime's and CommandLineToArgvW's splitting gives it back
// unchanged (spaces, quotes, backslashes before quotes). UTF-8 in and out.
std::string windows_command_line(const std::vector<std::string>& argv);

// Whether CreateProcessW would run `program` (argv[0]) through cmd.exe: a
// batch file (".bat" or ".cmd" in any case, also with the trailing dots and
// blanks or the ":stream" that Windows drops from a name) or cmd.exe
// itself. cmd reads the rest of the command line by its own rules ("&",
// "|", "%VAR%", ...), which no quoting of the C runtime's kind can make
// safe, so an argument such as a server's file name "a&calc&.docx" would
// run a command. A name without an extension is not one: CreateProcessW
// appends ".exe" or takes the file as it is, never ".bat".
bool runs_through_cmd(const std::string& program);

}  // namespace tandril
