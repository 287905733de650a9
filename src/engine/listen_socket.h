#pragma once
// The listener's socket options, which the systems spell differently.

#include <cstdint>

namespace tandril {

// Makes `socket` (a descriptor, or a SOCKET on Windows) the listener's:
// kept from started programs, rebindable right after a stop, and never
// shared with a second agent on the same port (httplib's default
// SO_REUSEPORT would let one in silently).
void prepare_listen_socket(std::uintptr_t socket);

}  // namespace tandril
