// The kernel's socket table is asked through NETLINK_SOCK_DIAG for the one
// TCP socket whose own address is our peer's and whose peer is us: the
// table is keyed by exactly these four values, so the lookup is a single
// exact request however many sockets the machine has, and the answer
// carries the owner's uid as a number. (Reading /proc/net/tcp instead means
// parsing every socket of the machine as hexadecimal text on each
// connection, and the file is produced page by page, so a busy table can
// skip the very line looked for.) Unprivileged processes may ask.

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/files/unique_fd.h"
#include "engine/peer_user.h"

namespace tandril {

namespace {

struct Endpoint {
    int family = AF_UNSPEC;
    unsigned char address[16] = {};
    std::uint16_t port = 0;  // network byte order
};

std::optional<Endpoint> endpoint_of(const sockaddr_storage& storage) {
    Endpoint e;
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        e.family = AF_INET;
        std::memcpy(e.address, &in.sin_addr, 4);
        e.port = in.sin_port;
        return e;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        e.family = AF_INET6;
        std::memcpy(e.address, &in6.sin6_addr, 16);
        e.port = in6.sin6_port;
        // An IPv4 client of a dual-stack listener holds a plain IPv4 socket.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            e.family = AF_INET;
            std::memmove(e.address, e.address + 12, 4);
            std::memset(e.address + 4, 0, 12);
        }
        return e;
    }
    return std::nullopt;
}

// The uid of the TCP socket bound to `source` and connected to `target`, or
// an error text.
struct Owner {
    std::optional<uid_t> uid;
    std::string problem;
};

Owner socket_owner(const Endpoint& source, const Endpoint& target) {
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl.valid()) return {std::nullopt, std::string("no socket table: ") + std::strerror(errno)};
    // The kernel answers at once; the limit only keeps a broken netlink
    // from holding the connection's thread.
    timeval limit{1, 0};
    ::setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = static_cast<std::uint8_t>(source.family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = source.port;
    query.request.id.idiag_dport = target.port;
    std::memcpy(query.request.id.idiag_src, source.address, sizeof source.address);
    std::memcpy(query.request.id.idiag_dst, target.address, sizeof target.address);
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return {std::nullopt, std::string("socket table query failed: ") + std::strerror(errno)};

    alignas(nlmsghdr) char buffer[8192];
    const ssize_t n = ::recv(nl.get(), buffer, sizeof buffer, 0);
    if (n < 0)
        return {std::nullopt, std::string("socket table gave no answer: ") + std::strerror(errno)};
    auto remaining = static_cast<unsigned int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining);
         h = NLMSG_NEXT(h, remaining)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            return {std::nullopt, std::string("peer socket not found: ") +
                                      std::strerror(err->error < 0 ? -err->error : err->error)};
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (msg->id.idiag_sport != source.port || msg->id.idiag_dport != target.port) continue;
        return {msg->idiag_uid, {}};
    }
    return {std::nullopt, "peer socket not found"};
}

}  // namespace

PeerUser peer_user(std::uintptr_t socket) {
    const int fd = static_cast<int>(socket);
    sockaddr_storage peer{}, local{};
    socklen_t peer_size = sizeof peer, local_size = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0)
        return {false, std::string("unknown (") + std::strerror(errno) + ")"};
    const auto source = endpoint_of(peer);
    const auto target = endpoint_of(local);
    if (!source || !target || source->family != target->family)
        return {false, "unknown (not a TCP/IP connection)"};
    const Owner owner = socket_owner(*source, *target);
    if (!owner.uid) return {false, "unknown (" + owner.problem + ")"};
    return {*owner.uid == ::geteuid(), "uid " + std::to_string(*owner.uid)};
}

}  // namespace tandril
