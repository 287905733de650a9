#include "engine/connection.h"

#include "core/log/log.h"
#include "core/os/child_process.h"
#include "engine/head_deadline.h"
#include "engine/log_tag.h"
#include "engine/peer_user.h"
#include "engine/request_body.h"
#include "engine/socket_io.h"

namespace tandril::connection {

namespace {

struct Current {
    std::uintptr_t socket = 0;
    SSL* ssl = nullptr;
    HeadDeadline* deadline = nullptr;
    bool ended = false;
};
thread_local Current current;

}  // namespace

void begin(std::uintptr_t socket, SSL* ssl, HeadDeadline* deadline) {
    current = Current{socket, ssl, deadline, false};
}

bool admit(std::uintptr_t socket, SSL* ssl) {
    // httplib accepts connections without close-on-exec.
    keep_from_children(socket);
    if (current.socket != socket || current.ssl != ssl) current = Current{socket, ssl};
    const PeerUser peer = peer_user(socket);
    if (peer.same_user) return true;
    current.ended = true;
    log::warn("Refused a connection from another user: {}", client_const::CTX_ENGINE, peer.who);
    return false;
}

void head_read() {
    if (current.deadline) current.deadline->disarm(current.socket);
}

void answered(const httplib::Response& res) {
    if (current.ended) return;
    if (!request_body::closes(res)) {
        if (current.deadline) current.deadline->arm(current.socket);
        return;
    }
    current.ended = true;
    // A TLS connection may hold more of the client's bytes, already
    // decrypted, than the answered request used: marking the peer's side as
    // shut makes OpenSSL throw them away and report the end of input. The
    // socket's own reading side ends as well, so httplib, waiting for the
    // next request, sees the end at once.
    if (current.ssl)
        SSL_set_shutdown(current.ssl, SSL_get_shutdown(current.ssl) | SSL_RECEIVED_SHUTDOWN);
    socket_io::stop_reading(current.socket);
}

bool ended() {
    return current.ended;
}

}  // namespace tandril::connection
