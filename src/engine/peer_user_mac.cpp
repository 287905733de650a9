// macOS has no lookup from a connection's addresses to its owner, and
// libproc shows the sockets of a process only to its own user (or root).
// So the peer is looked for among this user's own processes: a connection
// whose other end is found in one of them is this user's; one that is not
// found (another user's, or a process that exited meanwhile) is refused.
// The walk reads every open descriptor of this user's processes, a few
// milliseconds for a desktop session, once per connection.

#include <libproc.h>
#include <netinet/in.h>
#include <sys/proc_info.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/peer_user.h"

namespace tandril {

namespace {

struct Endpoint {
    bool v4 = true;
    unsigned char address[16] = {};
    int port = 0;  // network byte order, as libproc reports it
};

bool endpoint_of(const sockaddr_storage& storage, Endpoint& e) {
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        e.v4 = true;
        std::memcpy(e.address, &in.sin_addr, 4);
        e.port = in.sin_port;
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        e.port = in6.sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            e.v4 = true;
            std::memcpy(e.address, reinterpret_cast<const unsigned char*>(&in6.sin6_addr) + 12, 4);
        } else {
            e.v4 = false;
            std::memcpy(e.address, &in6.sin6_addr, 16);
        }
        return true;
    }
    return false;
}

bool same_address(const in_sockinfo& info, const in4in6_addr& a4, const in6_addr& a6,
                  const Endpoint& e) {
    if (e.v4 && (info.insi_vflag & INI_IPV4)) return std::memcmp(&a4.i46a_addr4, e.address, 4) == 0;
    if (!e.v4 && (info.insi_vflag & INI_IPV6)) return std::memcmp(&a6, e.address, 16) == 0;
    return false;
}

// True when `pid` holds the TCP socket bound to `source` and connected to
// `target`.
bool holds_socket(pid_t pid, const Endpoint& source, const Endpoint& target) {
    const int size = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (size <= 0) return false;
    std::vector<proc_fdinfo> fds(static_cast<size_t>(size) / sizeof(proc_fdinfo) + 8);
    const int got = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                                   static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
    if (got <= 0) return false;
    fds.resize(static_cast<size_t>(got) / sizeof(proc_fdinfo));
    for (const auto& fd : fds) {
        if (fd.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
        socket_fdinfo info{};
        if (::proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) !=
            static_cast<int>(sizeof info))
            continue;
        if (info.psi.soi_kind != SOCKINFO_TCP) continue;
        const in_sockinfo& in = info.psi.soi_proto.pri_tcp.tcpsi_ini;
        if (in.insi_lport != source.port || in.insi_fport != target.port) continue;
        if (same_address(in, in.insi_laddr.ina_46, in.insi_laddr.ina_6, source) &&
            same_address(in, in.insi_faddr.ina_46, in.insi_faddr.ina_6, target))
            return true;
    }
    return false;
}

}  // namespace

PeerUser peer_user(std::uintptr_t socket) {
    const int fd = static_cast<int>(socket);
    sockaddr_storage peer{}, local{};
    socklen_t peer_size = sizeof peer, local_size = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0)
        return {false, std::string("unknown (") + std::strerror(errno) + ")"};
    Endpoint source, target;
    if (!endpoint_of(peer, source) || !endpoint_of(local, target))
        return {false, "unknown (not a TCP/IP connection)"};

    const uid_t uid = ::geteuid();
    const int bytes = ::proc_listpids(PROC_UID_ONLY, uid, nullptr, 0);
    if (bytes <= 0) return {false, "unknown (cannot list processes)"};
    // Room for processes started between the two calls.
    std::vector<pid_t> pids(static_cast<size_t>(bytes) / sizeof(pid_t) + 64);
    const int listed = ::proc_listpids(PROC_UID_ONLY, uid, pids.data(),
                                       static_cast<int>(pids.size() * sizeof(pid_t)));
    if (listed <= 0) return {false, "unknown (cannot list processes)"};
    pids.resize(static_cast<size_t>(listed) / sizeof(pid_t));
    for (pid_t pid : pids) {
        if (pid > 0 && holds_socket(pid, source, target))
            return {true, "uid " + std::to_string(uid) + " (pid " + std::to_string(pid) + ")"};
    }
    return {false,
            "another user (no process of uid " + std::to_string(uid) + " holds the other end)"};
}

}  // namespace tandril
