#pragma once
// POSIX only: running a helper program to its end and reading what it
// printed (certutil, on Linux). Like spawn_detached (core/os/child_process.h):
// no shell, every argument as it is, a bare name looked up in PATH, an
// empty signal mask, default signal actions, and no descriptor of the agent
// beyond the standard ones.

#include <string>
#include <vector>

namespace tandril {

struct ProgramOutput {
    int exit_status = -1;  // -1 when a signal ended it
    std::string output;    // standard output and error, interleaved
};

// Standard input is /dev/null, so a program that asks a question gets no
// answer instead of waiting for ever. Throws std::system_error when the
// program can't be started, std::invalid_argument for an empty `argv`.
ProgramOutput run_program(const std::vector<std::string>& argv);

}  // namespace tandril
