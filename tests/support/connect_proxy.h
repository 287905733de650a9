#pragma once
// An HTTP proxy for tests that only tunnels: every CONNECT, whatever host
// and port it names, is joined to 127.0.0.1:<target port>. It lets the real
// agent reach a sandbox on a free port through host names it cannot be told
// another port for (the error reports' data source name, for one), with TLS
// end to end as without a proxy.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandril::test {

class ConnectProxy {
  public:
    explicit ConnectProxy(int target_port);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // The port it listens on (127.0.0.1); 0 when it could not listen.
    int port() const { return port_; }
    // The "host:port" of every CONNECT so far, in order.
    std::vector<std::string> tunnels() const;

  private:
    void accept_loop();
    void serve(int client);

    const int target_port_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // written to on shutdown: every wait ends
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> tunnels_threads_;
    std::vector<std::string> tunnels_;
};

}  // namespace tandril::test
