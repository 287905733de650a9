#pragma once
// Which account owns the other end of a connection to the listener. The
// agent serves one desktop user: a process of another account on the same
// machine reaches 127.0.0.1 just as well, so each accepted connection is
// traced back to the socket at its other end and that socket's owner.

#include <cstdint>
#include <string>

namespace tandril {

struct PeerUser {
    bool same_user = false;
    // The owner as the log names it ("uid 65534", a SID), or why it is not
    // known.
    std::string who;
};

// The owner of the socket at the other end of the accepted loopback TCP
// connection `socket`. An owner that cannot be found counts as another
// user.
PeerUser peer_user(std::uintptr_t socket);

}  // namespace tandril
