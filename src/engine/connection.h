#pragma once
// Each connection the listener accepts, beside httplib's request handling:
// who may connect, and when a connection ends. httplib serves one
// connection on one thread from accept to close, so the connection being
// served is kept per thread.
//
//   begin()     at the very start, before the TLS handshake: the head of
//               the first request is due within the head deadline
//   admit()     before any request is read: a peer of another user is
//               refused and the connection closed without an answer
//   head_read() once a request's head has been read: no deadline while it
//               is served
//   answered()  after each answer has been written: the head of the next
//               request is due within the deadline again; an answer marked
//               to end its connection (request_body::close_after) ends it,
//               so the bytes that follow on it, the unread body of a
//               request answered early for instance, are never read as a
//               request

#include <cstdint>

#include <httplib.h>
#include <openssl/ssl.h>

namespace tandril {
class HeadDeadline;
}

namespace tandril::connection {

// Starts serving `socket` on this thread; `ssl` is its TLS state, null on a
// plain listener. `deadline` (null for none) watches the socket already
// (HeadDeadline::Watch) and is kept up to date from here on.
void begin(std::uintptr_t socket, SSL* ssl, HeadDeadline* deadline);

// The connection begin() started (or, without it, a new one) is admitted.
// Keeps the socket from programs the agent starts. False (logged at warning
// level) when the peer belongs to another user.
bool admit(std::uintptr_t socket, SSL* ssl);

// The head of a request on this thread's connection has been read.
void head_read();

// The answer `res` has been written on this thread's connection.
void answered(const httplib::Response& res);

// True once an answer has ended this thread's connection.
bool ended();

}  // namespace tandril::connection
