/*
 * Does the socket calls through Winsock; shutdown ends the directions but leaves the handle open.
 */
#include <winsock2.h>

#include "engine/socket_io.h"

namespace tandril::socket_io {

void stop_reading(std::uintptr_t socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_RECEIVE);
}

void stop(std::uintptr_t socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

int wait_readable(std::uintptr_t socket, int milliseconds) {
    WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    const int rc = ::WSAPoll(&p, 1, milliseconds);
    if (rc == SOCKET_ERROR) return -1;
    // POLLHUP and POLLERR are reported unasked, so a closed or failed socket gives 1 too.
    return rc > 0 ? 1 : 0;
}

}  // namespace tandril::socket_io
