#pragma once
// Restarts the local listener's TLS on "graceful" (after a certificate
// renewal) while the engine runs.
//
// The restart swaps the certificate inside the running listener instead of
// stopping and re-binding it: a stop drops connections that were accepted
// but not yet served, and the rebind leaves a window in which clients are
// refused. New files that do not load leave the running certificate in place.

#include <atomic>

#include "engine/bus.h"

namespace tandril {

class HttpsListener;

class ServerSupervisor {
  public:
    ServerSupervisor(Bus& bus, HttpsListener* listener);
    void subscribe();
    bool running() const { return running_.load(); }
    void on_graceful();

  private:
    Bus& bus_;
    HttpsListener* listener_;
    std::atomic<bool> running_{false};
};

}  // namespace tandril
