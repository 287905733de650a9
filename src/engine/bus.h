#pragma once
// The engine's message bus: named channels, subscribers called synchronously
// in the publishing thread, in ascending priority (lower first; equal
// priorities in subscription order).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.h"

namespace tandril {

namespace channel {
inline constexpr const char* START = "start";
inline constexpr const char* STOP = "stop";
inline constexpr const char* EXIT = "exit";
inline constexpr const char* GRACEFUL = "graceful";
inline constexpr const char* PAUSE = "pause";
inline constexpr const char* RESUME = "resume";
}  // namespace channel

class Bus {
  public:
    using Callback = std::function<void()>;
    using SubscriptionId = std::uint64_t;
    static constexpr int DEFAULT_PRIORITY = 50;

    Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    SubscriptionId subscribe(std::string channel, Callback callback,
                             int priority = DEFAULT_PRIORITY);
    void unsubscribe(SubscriptionId id);

    // Calls every subscriber of `channel`. The subscriber list is copied
    // first, so a subscriber may publish or (un)subscribe while it runs. An
    // exception from a subscriber stops the delivery and reaches the caller.
    // When `go_on` is given it is asked before each subscriber, and a false
    // answer ends the delivery there; returns false then.
    bool publish(std::string_view channel, const std::function<bool()>& go_on = {});
    size_t subscriber_count(std::string_view channel) const;

    // The engine's own log (bus, tasks, listener): entries go to the error
    // log under the engine's context tag.
    void log(std::string_view message, int level = log::INFO_LEVEL, bool traceback = false);

    // Asks for a graceful restart: publishes "graceful".
    void graceful() { publish(channel::GRACEFUL); }

  private:
    struct Subscriber {
        SubscriptionId id;
        std::string channel;
        int priority;
        Callback callback;
    };
    mutable std::mutex mutex_;
    std::vector<Subscriber> subscribers_;  // kept sorted by (priority, id)
    SubscriptionId next_id_ = 1;
};

}  // namespace tandril
