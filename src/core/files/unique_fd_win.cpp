/*
 * Closes through the C runtime, which also closes the system handle beneath.
 */
#include <io.h>

#include "core/files/unique_fd.h"

namespace tandril {

int close_descriptor(int fd) {
    return ::_close(fd);
}

}  // namespace tandril
