#include <winsock2.h>

#include "core/os/child_process.h"
#include "engine/listen_socket.h"

namespace tandril {

// On Windows SO_REUSEADDR would let another program take over the port;
// SO_EXCLUSIVEADDRUSE keeps it ours, and a listening socket rebinds after a
// stop without it.
void prepare_listen_socket(std::uintptr_t socket) {
    keep_from_children(socket);
    BOOL one = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace tandril
