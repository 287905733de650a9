#pragma once
// The few socket calls the listener makes itself, on httplib's sockets.

#include <cstdint>

namespace tandril::socket_io {

// Nothing more is read from `socket`: a read returns end of input at once.
void stop_reading(std::uintptr_t socket);
// Ends both directions, so nothing more is sent either.
void stop(std::uintptr_t socket);
// Waits up to `milliseconds` for `socket` to become readable (or closed by
// its peer): 1 when it is, 0 when the time ran out, -1 on an error.
int wait_readable(std::uintptr_t socket, int milliseconds);

}  // namespace tandril::socket_io
