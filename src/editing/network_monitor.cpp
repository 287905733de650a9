/*
 * Runs one thread that sleeps without a time limit while online and pings while offline, until
 * enough pings in a row succeed. Changes in both directions go through set_online_state(), which
 * calls the callback, moves the generation counter and wakes the thread. The thread holds the
 * mutex except while it waits.
 */
#include "editing/network_monitor.h"

#include <limits>

#include "core/log/log.h"
#include "core/os/thread_name.h"
#include "editing/log_tag.h"

namespace tandril::editing {

using client_const::CTX_MONITOR;

NetworkMonitor::NetworkMonitor(Clock& clock, Ping ping, OnlineCallback callback)
    : clock_(clock), ping_(std::move(ping)), callback_(std::move(callback)) {
    // Started in the body, once the other members are built, since run() uses them at once.
    thread_ = std::thread([this] { run(); });
}

NetworkMonitor::~NetworkMonitor() {
    stop();
    // A ping in progress ends within its request time-out.
    if (thread_.joinable()) thread_.join();
}

void NetworkMonitor::set_offline() {
    std::lock_guard lock(mutex_);
    set_online_state(false);
}

void NetworkMonitor::stop() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    ++generation_;
    wake_.notify_all();
}

bool NetworkMonitor::online() const {
    std::lock_guard lock(mutex_);
    return online_;
}

void NetworkMonitor::set_online_state(bool online) {
    // A repeated call changes nothing, so the callback runs once per change of state.
    if (online_ == online) return;
    online_ = online;
    if (!online) successful_pings_ = 0;
    try {
        // The state is already set here, so a callback that throws does not undo it and the
        // wake-up still follows. The mutex is recursive, so the callback may call online() on this
        // thread.
        callback_(online);
    } catch (const std::exception& e) {
        log::warn("Exception while calling callback: {ex}", CTX_MONITOR,
                  arg("ex", std::string(e.what())));
    }
    ++generation_;
    wake_.notify_all();
}

void NetworkMonitor::run() {
    set_current_thread_name("NETWORK");
    std::unique_lock lock(mutex_);
    while (!quit_) {
        double interval = std::numeric_limits<double>::infinity();
        if (!online_) {
            bool reachable = true;
            try {
                reachable = ping_();
            } catch (const std::exception& e) {
                // An internal fault must not keep the agent offline.
                log::warn("Ping failed unexpectedly, counted as online: {}", CTX_MONITOR,
                          std::string(e.what()));
            }
            if (reachable) {
                ++successful_pings_;
                log::info("Recovering network (successful ping request: {success}/{to_recover})",
                          CTX_MONITOR, arg("success", successful_pings_),
                          arg("to_recover", PING_COUNT_TO_RECOVER));
                // With good pings at 0, 3 and 6 seconds the third turns the state online; had it
                // failed, the count would restart from 0 after a 30 second wait.
                if (successful_pings_ >= PING_COUNT_TO_RECOVER) set_online_state(true);
                interval = RECOVERING_PING_INTERVAL;
            } else {
                successful_pings_ = 0;
                interval = OFFLINE_PING_INTERVAL;
            }
            // Once online again nothing is to be pinged until the next outage.
            if (online_) interval = std::numeric_limits<double>::infinity();
        }
        // Read after any change made above, so the thread's own move does not cut its wait short.
        // The lock is held from here into the wait, so no other change slips between.
        const unsigned long seen = generation_;
        clock_.wait_until(wake_, lock, clock_.continuous() + interval,
                          [&] { return quit_ || generation_ != seen; });
    }
}

}  // namespace tandril::editing
