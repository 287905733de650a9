#pragma once
// Why the listener's address could not be bound: the HTTP library only says
// that it failed.

#include <string>

namespace tandril {

// Tries the bind once more on a socket of its own and gives the system's
// reason ("Address already in use"), or "unknown reason" when it succeeds.
std::string bind_failure(const std::string& host, int port);

}  // namespace tandril
