#pragma once
// Time as the task framework and the editing rules see it. Production code
// uses SystemClock; tests use ManualClock to move time forward in steps
// instead of sleeping through minutes-long schedules.
//
// Three scales, because a laptop sleeps:
// - monotonic: never jumps, but on Linux (CLOCK_MONOTONIC) and macOS
//   (CLOCK_UPTIME_RAW) it stops while the machine is suspended. Right for
//   back-off, where only the agent's own running time counts.
// - continuous: never jumps backwards and keeps counting through a suspend.
//   Schedule waits use it: the 7-day certificate check or the 6-hour
//   tracking post is due 7 days or 6 hours later in the user's world, not
//   after 7 days of uptime.
// - wall: the calendar time.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tandril {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale that may stop during a suspend (back-off).
    virtual double monotonic() const = 0;
    // Seconds since the Unix epoch.
    virtual double wall() const = 0;
    // Seconds on a scale that counts suspended time too (schedule waits).
    virtual double continuous() const = 0;
    // Waits on `cv` (whose mutex `lock` holds) until `done()` is true or the
    // continuous time reaches `deadline`; a jump of that time (the machine
    // waking up) is noticed within a bounded time. Returns done().
    virtual bool wait_until(std::condition_variable_any& cv,
                            std::unique_lock<std::recursive_mutex>& lock, double deadline,
                            const std::function<bool()>& done) = 0;
};

class SystemClock : public Clock {
  public:
    // A condition variable's own timer runs on a clock that stops during a
    // suspend, so one long wait would stretch by every night's sleep. Waits
    // are cut into slices of at most this many seconds, and the continuous
    // time is read again after each: a deadline that passed while the
    // machine slept is seen at most one slice after it wakes.
    static constexpr double MAX_WAIT_SLICE = 60.0;

    explicit SystemClock(double max_wait_slice = MAX_WAIT_SLICE);
    double monotonic() const override;
    double wall() const override;
    // Per system (clock_linux.cpp, clock_mac.cpp, clock_win.cpp).
    double continuous() const override;
    bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                    double deadline, const std::function<bool()>& done) override;
    // The process-wide instance.
    static SystemClock& instance();

  private:
    double max_wait_slice_;
};

// Test clock: time stands still until advance() or suspend() moves it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(double start_monotonic = 1000.0, double start_wall = 1.7e9);
    double monotonic() const override;
    double wall() const override;
    // Starts equal to the monotonic time.
    double continuous() const override;
    bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                    double deadline, const std::function<bool()>& done) override;
    // Time passes with the machine awake: every scale moves.
    void advance(double seconds);
    // The machine sleeps for `seconds`: the wall and continuous times move,
    // the monotonic time stands still.
    void suspend(double seconds);
    // Number of threads currently waiting in wait_until (lets a test move
    // time only once a worker sleeps).
    int waiters() const { return waiters_.load(); }

  private:
    std::atomic<double> monotonic_;
    std::atomic<double> wall_;
    std::atomic<double> continuous_;
    std::atomic<int> waiters_{0};
};

}  // namespace tandril
