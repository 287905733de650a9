#pragma once
// The sandbox server as a whole: services, routes and the listener.

#include <memory>

#include "listener.h"
#include "router.h"
#include "services.h"
#include "tls.h"

namespace tandril::sandbox {

class Sandbox {
  public:
    // Loads the keys, opens the data folder and binds the port; throws
    // std::runtime_error with a readable message when something is missing.
    explicit Sandbox(const Options& options);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    int port() const { return listener_.port(); }
    // How many sample files this start stored (with --samples on an empty store).
    size_t samples_added() const { return samples_added_; }
    void start();
    void stop();

  private:
    Services services_;
    TlsContext tls_;
    Router router_;
    Listener listener_;
    size_t samples_added_ = 0;
};

}  // namespace tandril::sandbox
