/*
 * Drives one loopback socket directly, through OpenSSL when TLS is asked for. The constructor
 * connects and shakes hands while the socket still blocks, then makes it non-blocking; ok_ turns
 * true only after all of that. Both reading methods loop over read_some(), which folds plain and
 * TLS results into one convention, and their text can go to answer_statuses().
 */
#include "raw_connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tandril::test {

RawConnection::RawConnection(int port, bool tls, const std::string& server_name)
    : ctx_(nullptr, SSL_CTX_free), ssl_(nullptr, SSL_free) {
    // A send on a connection the listener has closed must fail, not end
    // the test.
    std::signal(SIGPIPE, SIG_IGN);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An early return leaves ok_ false; the destructor still closes a socket that was opened.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    if (tls) {
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        ssl_.reset(SSL_new(ctx_.get()));
        SSL_set_fd(ssl_.get(), fd_);
        SSL_set_tlsext_host_name(ssl_.get(), server_name.c_str());
        // The socket is still blocking here, so a single call carries the handshake through to
        // success or failure.
        if (SSL_connect(ssl_.get()) != 1) return;
    }
    // Reads wait in poll() below, never in a read call.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ok_ = true;
}

RawConnection::~RawConnection() {
    // The session goes first because it still refers to the descriptor; SSL_set_fd() does not hand
    // over ownership, so the socket is closed separately.
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n =
            ssl_ ? SSL_write(ssl_.get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                 : static_cast<int>(
                       ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // When the socket is full, `sent` stays as it was, so SSL_write() is repeated with the
        // same pointer and length, as OpenSSL expects of a retry.
        const bool again = ssl_ ? SSL_get_error(ssl_.get(), n) == SSL_ERROR_WANT_WRITE
                                : n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (!again) return false;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1000);
    }
    return true;
}

int RawConnection::read_some(char* buffer, int size, int wait_ms) {
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll() could time out
    // while data is ready. Pending data therefore skips the wait.
    if (!(ssl_ && SSL_pending(ssl_.get()) > 0)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return -1;
    }
    if (ssl_) {
        const int n = SSL_read(ssl_.get(), buffer, size);
        if (n > 0) return n;
        // A session ticket, or half a record: nothing for the caller yet.
        const int error = SSL_get_error(ssl_.get(), n);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? -1 : 0;
    }
    const ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
    return 0;  // closed, or reset by the peer
}

std::string RawConnection::read_until(const std::string& until, std::chrono::milliseconds limit) {
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    while (raw.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // Short waits let the loop check the deadline about every 20 ms while the peer is silent.
        // Bytes that arrive after `until` in the same read are returned too.
        const int n = read_some(buffer, sizeof buffer, 20);
        if (n == 0) break;
        if (n > 0) raw.append(buffer, static_cast<size_t>(n));
    }
    return raw;
}

std::string RawConnection::read_to_end(std::chrono::milliseconds limit, bool* closed) {
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    if (closed) *closed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const int n = read_some(buffer, sizeof buffer, 20);
        if (n == 0) {
            if (closed) *closed = true;
            break;
        }
        if (n > 0) raw.append(buffer, static_cast<size_t>(n));
    }
    return raw;
}

std::vector<int> answer_statuses(const std::string& raw) {
    // No body the tests meet holds a status line's text.
    std::vector<int> out;
    for (size_t at = raw.find("HTTP/1.1 "); at != std::string::npos;
         at = raw.find("HTTP/1.1 ", at + 1)) {
        // The prefix is 9 characters long, so for "HTTP/1.1 404 Not Found" atoi() starts at "404"
        // and stops at the space.
        out.push_back(std::atoi(raw.c_str() + at + 9));
    }
    return out;
}

}  // namespace tandril::test
