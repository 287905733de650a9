#pragma once
// The sandbox's notion of "now" for lock lapses and statement expiry. Tests
// move it forward through the admin API instead of sleeping for minutes.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tandril::sandbox {

class Clock {
  public:
    int64_t now_s() const {
        auto real = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        return real.count() + offset_s_.load();
    }
    void advance(int64_t seconds) { offset_s_ += seconds; }
    void set_offset(int64_t seconds) { offset_s_ = seconds; }
    int64_t offset() const { return offset_s_.load(); }

  private:
    std::atomic<int64_t> offset_s_{0};
};

}  // namespace tandril::sandbox
