/*
 * Supplies time as seconds in a double, either from the system or from values moved by hand.
 * Deadlines for wait_until() are on the monotonic() scale; wall() counts from another zero point
 * and must not be mixed with it. Both wait_until() versions expect the lock to be held, give it up
 * while sleeping and return what done() says at the end.
 */
#include "core/clock.h"

#include <chrono>

namespace tandril {

namespace {
double seconds_since_epoch(auto tp) {
    return std::chrono::duration<double>(tp.time_since_epoch()).count();
}
}  // namespace

double SystemClock::monotonic() const {
    return seconds_since_epoch(std::chrono::steady_clock::now());
}

double SystemClock::wall() const {
    return seconds_since_epoch(std::chrono::system_clock::now());
}

bool SystemClock::wait_until(std::condition_variable_any& cv,
                             std::unique_lock<std::recursive_mutex>& lock, double deadline,
                             const std::function<bool()>& done) {
    // Reverses seconds_since_epoch(): the deadline becomes a steady_clock point again, cut to
    // whole ticks.
    auto tp = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(deadline)));
    return cv.wait_until(lock, tp, done);
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(double start_monotonic, double start_wall)
    : monotonic_(start_monotonic), wall_(start_wall) {}

double ManualClock::monotonic() const {
    return monotonic_.load();
}

double ManualClock::wall() const {
    return wall_.load();
}

bool ManualClock::wait_until(std::condition_variable_any& cv,
                             std::unique_lock<std::recursive_mutex>& lock, double deadline,
                             const std::function<bool()>& done) {
    // Time only moves through advance(), which cannot reach this condition
    // variable; waking every millisecond to look at the clock keeps the
    // waiter simple and costs nothing that a test would notice.
    ++waiters_;
    // done() is asked first, so a condition already met succeeds even after the deadline. A
    // deadline of 5.0 ends the wait once the clock reads exactly 5.0.
    while (!done() && monotonic_.load() < deadline) {
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    --waiters_;
    return done();
}

void ManualClock::advance(double seconds) {
    // Both clocks move by the same amount: from 100 and 1000, advance(5) gives 105 and 1005.
    monotonic_.store(monotonic_.load() + seconds);
    wall_.store(wall_.load() + seconds);
}

}  // namespace tandril
