#pragma once
// The listening socket and its connections: one thread accepts, one thread
// serves each connection. stop() wakes every blocked thread and joins them.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tandril::sandbox {

class Listener {
  public:
    using Serve = std::function<void(int fd, const std::string& remote)>;

    // Binds and listens at once (throws std::runtime_error on failure), so a
    // port clash is reported before anything else starts. Port 0 picks one.
    Listener(const std::string& address, int port, int idle_timeout_s);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    // Starts the accept thread; `serve` runs on a thread per connection.
    void start(Serve serve);
    // Closes the listening socket, shuts every connection down and joins.
    void stop();

  private:
    struct Slot {
        std::mutex mutex;
        int fd = -1;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    void accept_loop();
    void open_connection(int fd, const std::string& remote);
    void reap(bool all);

    int listen_fd_ = -1;
    int wake_fd_ = -1;  // eventfd that interrupts poll() in accept_loop
    int port_ = 0;
    int idle_timeout_s_;
    Serve serve_;
    std::thread acceptor_;
    std::mutex slots_mutex_;
    std::list<std::unique_ptr<Slot>> slots_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tandril::sandbox
