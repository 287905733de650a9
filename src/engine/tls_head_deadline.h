#pragma once
// The head deadline on the TLS listener's connections. httplib offers no
// hook between accept() and the handshake, so the watch starts where
// OpenSSL starts the handshake, before the client hello is read (a client
// may trickle the handshake too), and ends when httplib frees the
// connection's TLS state, just before it closes the socket.

#include <openssl/ssl.h>

#include "engine/head_deadline.h"

namespace tandril {

// Every connection made with `ctx` is watched by `deadline`, which must
// outlive the connections.
void watch_head_deadline(SSL_CTX& ctx, HeadDeadline& deadline);

}  // namespace tandril
