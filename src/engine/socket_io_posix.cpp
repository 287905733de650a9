/*
 * Wraps shutdown and poll for the listener; shutdown leaves the descriptor open, so closing it
 * stays with its owner.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/socket_io.h"

namespace tandril::socket_io {

void stop_reading(std::uintptr_t socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RD);
}

void stop(std::uintptr_t socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

int wait_readable(std::uintptr_t socket, int milliseconds) {
    pollfd p{static_cast<int>(socket), POLLIN, 0};
    int rc;
    do {
        // A signal can end poll with EINTR, which is no socket error, so the wait starts over.
        rc = ::poll(&p, 1, milliseconds);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    return rc > 0 ? 1 : 0;
}

}  // namespace tandril::socket_io
