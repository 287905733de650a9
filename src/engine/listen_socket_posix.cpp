#include <sys/socket.h>

#include "core/os/child_process.h"
#include "engine/listen_socket.h"

namespace tandril {

// SO_REUSEADDR alone: a rebind right after a stop works (the old sockets in
// TIME_WAIT do not block it), a second agent gets "address in use".
void prepare_listen_socket(std::uintptr_t socket) {
    keep_from_children(socket);
    const int fd = static_cast<int>(socket);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

}  // namespace tandril
