#pragma once
// Each connection the listener accepts, beside httplib's request handling:
// who may connect, and when a connection ends. httplib serves one
// connection on one thread from accept to close, so the connection being
// served is kept per thread.
//
//   admit()     first, before anything is read: a peer of another user is
//               refused and the connection closed without an answer
//   answered()  after each answer has been written: an answer marked to end
//               its connection (request_body::close_after) ends it, so the
//               bytes that follow on it, the unread body of a request
//               answered early for instance, are never read as a request

#include <cstdint>

#include <httplib.h>
#include <openssl/ssl.h>

namespace tandril::connection {

// Starts serving `socket` on this thread; `ssl` is its TLS state, null on a
// plain listener. Keeps the socket from programs the agent starts. False
// (logged at warning level) when the peer belongs to another user.
bool admit(std::uintptr_t socket, SSL* ssl);

// The answer `res` has been written on this thread's connection.
void answered(const httplib::Response& res);

// True once an answer has ended this thread's connection.
bool ended();

}  // namespace tandril::connection
