#pragma once
// httplib's plain HTTP server, serving each accepted connection the way
// the TLS server does through its handshake callback: connection::admit()
// first, before anything is read (httplib has no hook of its own between
// accept() and the first read), the head deadline from the start, and no
// further request once
// connection::ended() says the connection is over. The rest is httplib's
// own loop: one request after another up to the keep-alive count, each
// read through httplib's socket stream.

#include <httplib.h>

#include "engine/head_deadline.h"

namespace tandril {

class PlainServer : public httplib::Server {
  public:
    // `deadline` watches every connection; it must outlive the server's
    // connections.
    explicit PlainServer(HeadDeadline& deadline) : deadline_(deadline) {}

  private:
    bool process_and_close_socket(socket_t sock) override;
    // Waits for the next request up to the keep-alive time; false when none
    // comes or the server stops.
    bool next_request(socket_t sock) const;

    HeadDeadline& deadline_;
};

}  // namespace tandril
