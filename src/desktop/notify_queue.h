#pragma once
// The queue between everyone who raises a notification and the one task
// that shows them: unbounded, first in first out, safe for any number of
// producers, so a sender never waits for the desktop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tandril::desktop {

// An item's named data: the title under "title", the text under "message".
using NotifyData = std::map<std::string, std::string>;

struct NotifyItem {
    int command = 0;
    NotifyData data;
};

class NotifyQueue {
  public:
    NotifyQueue() = default;
    NotifyQueue(const NotifyQueue&) = delete;
    NotifyQueue& operator=(const NotifyQueue&) = delete;

    void push(NotifyItem item);
    // The oldest item, waiting up to `timeout` for one to arrive.
    std::optional<NotifyItem> pop(std::chrono::milliseconds timeout);
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<NotifyItem> items_;
};

// The process-wide queue that put() and send_message() fill.
NotifyQueue& notify_queue();

}  // namespace tandril::desktop
