/*
 * Passes items from producers to a waiting consumer, with one mutex guarding the deque.
 */
#include "desktop/notify_queue.h"

namespace tandril::desktop {

void NotifyQueue::push(NotifyItem item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    // Notifying after the unlock spares the woken consumer from blocking on the mutex.
    ready_.notify_one();
}

std::optional<NotifyItem> NotifyQueue::pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and items queued before the wait.
    if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
    NotifyItem item = std::move(items_.front());
    items_.pop_front();
    return item;
}

std::size_t NotifyQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

NotifyQueue& notify_queue() {
    static NotifyQueue queue;
    return queue;
}

}  // namespace tandril::desktop
