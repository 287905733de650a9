#pragma once
// Time as the task framework and the editing rules see it. Production code
// uses SystemClock; tests use ManualClock to move time forward in steps
// instead of sleeping through minutes-long schedules.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tandril {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale (waits and back-off).
    virtual double monotonic() const = 0;
    // Seconds since the Unix epoch.
    virtual double wall() const = 0;
    // Waits on `cv` (whose mutex `lock` holds) until `done()` is true or the
    // monotonic time reaches `deadline`. Returns done().
    virtual bool wait_until(std::condition_variable_any& cv,
                            std::unique_lock<std::recursive_mutex>& lock, double deadline,
                            const std::function<bool()>& done) = 0;
};

class SystemClock final : public Clock {
  public:
    double monotonic() const override;
    double wall() const override;
    bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                    double deadline, const std::function<bool()>& done) override;
    // The process-wide instance.
    static SystemClock& instance();
};

// Test clock: time stands still until advance() moves it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(double start_monotonic = 1000.0, double start_wall = 1.7e9);
    double monotonic() const override;
    double wall() const override;
    bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::recursive_mutex>& lock,
                    double deadline, const std::function<bool()>& done) override;
    void advance(double seconds);
    // Number of threads currently waiting in wait_until (lets a test move
    // time only once a worker sleeps).
    int waiters() const { return waiters_.load(); }

  private:
    std::atomic<double> monotonic_;
    std::atomic<double> wall_;
    std::atomic<int> waiters_{0};
};

}  // namespace tandril
