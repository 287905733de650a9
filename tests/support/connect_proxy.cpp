/*
 * Accepts local connections on one thread and gives each client a thread of its own, which reads
 * the CONNECT request, joins the client to the target port and copies bytes both ways until an end
 * closes. The wake pipe is shared by the accept loop and the copying loops: its byte is never
 * read, so one write ends them all. The mutex guards the list of threads and the list of tunnel
 * names.
 */
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace tandril::test {

namespace {

// Gives a connected socket that the caller must close, or -1 with nothing left open.
int connect_local(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ConnectProxy::ConnectProxy(int target_port) : target_port_(target_port) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address has port 0, so the kernel picks a free port and getsockname reads it back. port_
    // is set after the last step that can fail.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    if (wake_[1] >= 0) {
        const char byte = 'x';
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
    // The acceptor goes first, so that no thread can be added once the list is taken.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Joined outside the lock, because serve() needs the mutex to record its tunnel and would
        // otherwise wait forever.
        threads.swap(tunnels_threads_);
    }
    for (auto& t : threads) t.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

std::vector<std::string> ConnectProxy::tunnels() const {
    std::lock_guard lock(mutex_);
    return tunnels_;
}

void ConnectProxy::accept_loop() {
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{listener_, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[1].revents) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        tunnels_threads_.emplace_back([this, client] { serve(client); });
    }
}

void ConnectProxy::serve(int client) {
    // The request head, byte by byte: nothing of the tunnel may be read
    // with it.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 &&
           ::recv(client, &c, 1, 0) == 1)
        head += c;
    const bool connect = head.rfind("CONNECT ", 0) == 0;
    const int server = connect ? connect_local(target_port_) : -1;
    if (server < 0) {
        const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        send_all(client, refusal.data(), refusal.size());
        ::close(client);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Skips the 8 characters of "CONNECT " and stops at the next space: "CONNECT a.test:443
        // HTTP/1.1" gives "a.test:443". Recorded before the 200 goes out, so a client with an open
        // tunnel is already listed.
        tunnels_.push_back(head.substr(8, head.find(' ', 8) - 8));
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (send_all(client, established.data(), established.size())) {
        std::array<char, 16384> buffer{};
        for (;;) {
            std::array<pollfd, 3> fds{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0},
                                      pollfd{wake_[0], POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[2].revents) break;
            // Tests for any event, not just POLLIN, so a hangup also leads to recv, which then
            // ends the tunnel.
            const int from = fds[0].revents ? client : fds[1].revents ? server : -1;
            if (from < 0) continue;
            const int to = from == client ? server : client;
            const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !send_all(to, buffer.data(), static_cast<std::size_t>(n))) break;
        }
    }
    ::close(server);
    ::close(client);
}

}  // namespace tandril::test
