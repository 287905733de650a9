#pragma once
// POSIX only (child_process_*.cpp): how a spawned child gets no descriptor
// beyond 0-2, which Linux and macOS say differently.

#include <spawn.h>

namespace tandril::spawn_actions {

// Adds to `actions` and `flags` what closes every descriptor above 2 in
// the child, whatever its close-on-exec flag. Returns 0 or an errno value.
int close_all_but_standard(posix_spawn_file_actions_t& actions, short& flags);

}  // namespace tandril::spawn_actions
