#include "core/os/clock.h"

#include <algorithm>
#include <chrono>

namespace tandril {

namespace {
double seconds_since_epoch(auto tp) {
    return std::chrono::duration<double>(tp.time_since_epoch()).count();
}
}  // namespace

SystemClock::SystemClock(double max_wait_slice) : max_wait_slice_(max_wait_slice) {}

double SystemClock::monotonic() const {
    return seconds_since_epoch(std::chrono::steady_clock::now());
}

double SystemClock::wall() const {
    return seconds_since_epoch(std::chrono::system_clock::now());
}

bool SystemClock::wait_until(std::condition_variable_any& cv,
                             std::unique_lock<std::recursive_mutex>& lock, double deadline,
                             const std::function<bool()>& done) {
    for (;;) {
        if (done()) return true;
        const double left = deadline - continuous();
        if (!(left > 0)) return false;
        // The slice also keeps a far deadline (an uncapped schedule) from
        // overflowing the condition variable's time type.
        const std::chrono::duration<double> slice(std::min(left, max_wait_slice_));
        if (cv.wait_for(lock, slice, done)) return true;
    }
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(double start_monotonic, double start_wall)
    : monotonic_(start_monotonic), wall_(start_wall), continuous_(start_monotonic) {}

double ManualClock::monotonic() const {
    return monotonic_.load();
}

double ManualClock::wall() const {
    return wall_.load();
}

double ManualClock::continuous() const {
    return continuous_.load();
}

bool ManualClock::wait_until(std::condition_variable_any& cv,
                             std::unique_lock<std::recursive_mutex>& lock, double deadline,
                             const std::function<bool()>& done) {
    // Time only moves through advance() and suspend(), which cannot reach
    // this condition variable; waking every millisecond to look at the clock
    // keeps the waiter simple and costs nothing that a test would notice.
    ++waiters_;
    while (!done() && continuous_.load() < deadline) {
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    --waiters_;
    return done();
}

void ManualClock::advance(double seconds) {
    monotonic_.store(monotonic_.load() + seconds);
    wall_.store(wall_.load() + seconds);
    continuous_.store(continuous_.load() + seconds);
}

void ManualClock::suspend(double seconds) {
    wall_.store(wall_.load() + seconds);
    continuous_.store(continuous_.load() + seconds);
}

}  // namespace tandril
