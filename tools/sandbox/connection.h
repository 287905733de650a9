#pragma once
// Serves one accepted connection: TLS handshake, then requests one after the
// other (keep-alive), each passing fault injection, the router and the
// journal before its answer is written.

#include <string>

#include "faults.h"
#include "journal.h"
#include "router.h"
#include "stop_signal.h"
#include "tls.h"

namespace tandril::sandbox {

struct ConnectionContext {
    const TlsContext& tls;
    const Router& router;
    Journal& journal;
    Faults& faults;
    StopSignal& stop;
};

// Returns when the peer closes, on an error, after "Connection: close", or
// when the socket is shut down from outside. The caller closes `fd`.
void serve_connection(ConnectionContext& context, int fd, const std::string& remote);

}  // namespace tandril::sandbox
