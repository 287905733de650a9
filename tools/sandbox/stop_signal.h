#pragma once
// Lets every sleeping thread (injected delays and stalls) wake up at once
// when the sandbox shuts down.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tandril::sandbox {

class StopSignal {
  public:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // Sleeps for `duration`; false when woken by stop().
    bool sleep_for(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        return !cv_.wait_for(lock, duration, [this] { return stopped_; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

}  // namespace tandril::sandbox
