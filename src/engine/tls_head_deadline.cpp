#include "engine/tls_head_deadline.h"

#include <memory>

#include "engine/connection.h"

namespace tandril {

namespace {

// Runs for every TLS object the process frees, the outgoing client's
// included, which hold nothing here.
void free_watch(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    std::unique_ptr<HeadDeadline::Watch> watch(static_cast<HeadDeadline::Watch*>(ptr));
}

int deadline_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int watch_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_watch);
    return index;
}

void on_state(const SSL* const_ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START)) return;
    // OpenSSL hands the callback a const object; its extra data is ours.
    SSL* ssl = const_cast<SSL*>(const_ssl);
    // Only the first handshake of a connection starts it.
    if (SSL_get_ex_data(ssl, watch_index()) != nullptr) return;
    auto* deadline =
        static_cast<HeadDeadline*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), deadline_index()));
    const int fd = SSL_get_fd(ssl);
    if (deadline == nullptr || fd < 0) return;
    const auto socket = static_cast<std::uintptr_t>(fd);
    auto watch = std::make_unique<HeadDeadline::Watch>(*deadline, socket);
    if (SSL_set_ex_data(ssl, watch_index(), watch.get()) != 1) return;
    // The TLS object owns the watch from here: free_watch ends it.
    static_cast<void>(watch.release());
    connection::begin(socket, ssl, deadline);
}

}  // namespace

void watch_head_deadline(SSL_CTX& ctx, HeadDeadline& deadline) {
    SSL_CTX_set_ex_data(&ctx, deadline_index(), &deadline);
    SSL_CTX_set_info_callback(&ctx, on_state);
}

}  // namespace tandril
