/*
 * Attempts an exclusive IPv4 TCP bind and turns the Winsock error code into text through the
 * system category; Winsock must already be started in the process, or creating the socket fails.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <system_error>

#include "engine/bind_failure.h"

namespace tandril {

std::string bind_failure(const std::string& host, int port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return std::system_category().message(::WSAGetLastError());
    // Exclusive use, as the listener binds it: another agent's port must fail here too.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    std::string reason = "unknown reason";
    // The error is read before closesocket, which may overwrite it. Both outcomes reach that
    // close, so a successful bind does not keep the port.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        reason = std::system_category().message(::WSAGetLastError());
    ::closesocket(s);
    return reason;
}

}  // namespace tandril
