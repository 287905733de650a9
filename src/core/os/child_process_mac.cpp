#include "core/os/spawn_actions_posix.h"

namespace tandril::spawn_actions {

// POSIX_SPAWN_CLOEXEC_DEFAULT treats every descriptor as close-on-exec
// except those the file actions name for inheriting.
int close_all_but_standard(posix_spawn_file_actions_t& actions, short& flags) {
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    for (int fd = 0; fd <= 2; ++fd) {
        if (int rc = ::posix_spawn_file_actions_addinherit_np(&actions, fd); rc != 0) return rc;
    }
    return 0;
}

}  // namespace tandril::spawn_actions
