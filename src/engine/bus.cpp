/*
 * Keeps the subscribers of all channels in one list, sorted on insertion, so a delivery only
 * filters it by channel name. One mutex guards the list and the id counter, and it is released
 * before a callback runs.
 */
#include "engine/bus.h"

#include <algorithm>

#include "engine/log_tag.h"

namespace tandril {

Bus::SubscriptionId Bus::subscribe(std::string channel, Callback callback, int priority) {
    std::lock_guard lock(mutex_);
    SubscriptionId id = next_id_++;
    Subscriber sub{id, std::move(channel), priority, std::move(callback)};
    // The new id is the highest so far, so it lands after its equals: priorities 50, 75, 50 get
    // ids 1, 2, 3 and are stored as 1, 3, 2.
    auto pos = std::upper_bound(subscribers_.begin(), subscribers_.end(), sub,
                                [](const Subscriber& a, const Subscriber& b) {
                                    return a.priority != b.priority ? a.priority < b.priority
                                                                    : a.id < b.id;
                                });
    subscribers_.insert(pos, std::move(sub));
    return id;
}

void Bus::unsubscribe(SubscriptionId id) {
    std::lock_guard lock(mutex_);
    // An unknown id removes nothing. A delivery that has already copied the callback can still
    // call it.
    std::erase_if(subscribers_, [id](const Subscriber& s) { return s.id == id; });
}

bool Bus::publish(std::string_view channel, const std::function<bool()>& go_on) {
    std::vector<Callback> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : subscribers_)
            if (s.channel == channel) callbacks.push_back(s.callback);
    }
    for (auto& cb : callbacks) {
        if (go_on && !go_on()) return false;
        cb();
    }
    // A go_on that turns false during the last callback goes unnoticed here, so Engine::start()
    // checks the state again.
    return true;
}

size_t Bus::subscriber_count(std::string_view channel) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(subscribers_.begin(), subscribers_.end(),
                      [&](const Subscriber& s) { return s.channel == channel; }));
}

void Bus::log(std::string_view message, int level, bool traceback) {
    log::write(level, client_const::CTX_ENGINE, message, traceback);
}

}  // namespace tandril
