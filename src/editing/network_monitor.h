#pragma once
// The watcher that brings the agent back online. While the state is online
// it sleeps; once the monitor marks it offline it pings the server that
// failed, every 30 s while pings fail and every 3 s while they succeed, and
// after three good pings in a row it turns the state online again.
//
// The online callback runs with the watcher's lock held, on the thread that
// changed the state: the monitor thread for going offline, the watcher
// thread for coming back. A ping also runs with the lock held, so set_offline
// waits for a running ping (at most the request time-out).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/os/clock.h"

namespace tandril::editing {

class NetworkMonitor {
  public:
    static constexpr double OFFLINE_PING_INTERVAL = 30;
    static constexpr double RECOVERING_PING_INTERVAL = 3;
    static constexpr int PING_COUNT_TO_RECOVER = 3;

    using Ping = std::function<bool()>;
    using OnlineCallback = std::function<void(bool online)>;

    // Starts the watcher thread at once. `clock` times the waits between
    // pings (a manual clock lets tests step through them).
    NetworkMonitor(Clock& clock, Ping ping, OnlineCallback callback);
    // Stops and joins the thread.
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    void set_offline();
    void stop();
    bool online() const;

  private:
    void run();
    // With the lock held.
    void set_online_state(bool online);

    Clock& clock_;
    Ping ping_;
    OnlineCallback callback_;
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any wake_;
    bool online_ = true;
    int successful_pings_ = 0;
    unsigned long generation_ = 0;  // moves on every change, wakes the thread
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace tandril::editing
