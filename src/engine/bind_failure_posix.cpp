/*
 * Binds a short-lived IPv4 TCP socket, without listening on it, and turns the errno of a failed
 * socket or bind call into text.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/files/unique_fd.h"
#include "engine/bind_failure.h"

namespace tandril {

std::string bind_failure(const std::string& host, int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::strerror(errno);
    // Without this option, old connections lingering in TIME_WAIT could make the bind fail.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    // The string is built before fd is destroyed, so cleanup cannot change errno first.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::strerror(errno);
    return "unknown reason";
}

}  // namespace tandril
