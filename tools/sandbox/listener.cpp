/*
 * Accepts IPv4 connections and runs the serve callback for them on separate threads. The
 * constructor binds, start() launches accept_loop(), and open_connection() stores a Slot with the
 * descriptor and thread of an accepted socket. The connection thread closes its own socket and
 * marks the slot done; the accept thread later joins it through reap(). stop() ends the accept
 * loop first, so no new slot can appear while it shuts down the remaining sockets and joins their
 * threads.
 */
#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tandril::sandbox {

namespace {

std::string remote_text(const sockaddr_storage& addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

// A receive or send that blocks for `seconds` fails; zero means no timeout. TCP_NODELAY sends
// small writes without waiting for earlier ones to be acknowledged.
void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

Listener::Listener(const std::string& address, int port, int idle_timeout_s)
    : idle_timeout_s_(idle_timeout_s) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // SO_REUSEADDR only: a restart rebinds at once, a second sandbox on the
    // same port fails instead of sharing it.
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
        // Saved first, because close() may overwrite errno.
        std::string why = std::strerror(errno);
        ::close(listen_fd_);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 why);
    }
    // Reads the bound address back, since with port 0 the kernel has picked the number.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
}

Listener::~Listener() {
    stop();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Listener::start(Serve serve) {
    serve_ = std::move(serve);
    acceptor_ = std::thread([this] { accept_loop(); });
}

void Listener::accept_loop() {
    while (!stopping_) {
        // The one-second timeout lets reap() run while no client connects, and lets the loop
        // notice stopping_ even without the eventfd. An interrupted poll() leaves revents at zero,
        // so that pass goes no further than the POLLIN check.
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        if (stopping_) break;
        reap(false);
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        set_timeouts(fd, idle_timeout_s_);
        open_connection(fd, remote_text(peer));
    }
}

void Listener::open_connection(int fd, const std::string& remote) {
    auto slot = std::make_unique<Slot>();
    Slot* raw = slot.get();
    raw->fd = fd;
    std::lock_guard lock(slots_mutex_);
    // The raw pointer stays valid because the slot lives on the heap and reap() joins the thread
    // before freeing it.
    raw->thread = std::thread([this, raw, fd, remote] {
        serve_(fd, remote);
        // Closing and resetting fd under the slot's mutex keeps stop() from shutting down a
        // descriptor number that the kernel has already given to something else.
        std::lock_guard slot_lock(raw->mutex);
        ::close(raw->fd);
        raw->fd = -1;
        raw->done = true;
    });
    slots_.push_back(std::move(slot));
}

void Listener::reap(bool all) {
    std::list<std::unique_ptr<Slot>> finished;
    {
        std::lock_guard lock(slots_mutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined after slots_mutex_ is released, as a thread may take a while to finish when `all` is
    // set. The join must come before the slot is freed, because the thread unlocks the slot's
    // mutex after setting done.
    for (auto& slot : finished) slot->thread.join();
}

void Listener::stop() {
    // Only the first call does the work, so the destructor can follow an explicit stop().
    if (stopping_.exchange(true)) return;
    uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(slots_mutex_);
        for (auto& slot : slots_) {
            std::lock_guard slot_lock(slot->mutex);
            // shutdown() wakes a thread blocked on the socket but leaves the descriptor open, so
            // the connection thread remains the one that closes it.
            if (slot->fd >= 0) ::shutdown(slot->fd, SHUT_RDWR);
        }
    }
    reap(true);
}

}  // namespace tandril::sandbox
