/*
 * Closes with a single call and no retry, since Linux frees the descriptor even on EINTR.
 */
#include <unistd.h>

#include "core/files/unique_fd.h"

namespace tandril {

int close_descriptor(int fd) {
    return ::close(fd);
}

}  // namespace tandril
