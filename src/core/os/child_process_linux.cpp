#include "core/os/spawn_actions_posix.h"

namespace tandril::spawn_actions {

// glibc 2.34 and later: closefrom() in the child, after the fork and before
// the exec, so a descriptor another thread opens without close-on-exec at
// that very moment is closed too.
int close_all_but_standard(posix_spawn_file_actions_t& actions, short&) {
    return ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace tandril::spawn_actions
