#pragma once
// Back-off counter for callers that retry on their own (edit files), and the
// Retry-After parser (error reports). The client itself never retries.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tandril {
class Clock;
}

namespace tandril::http {

class Retry {
  public:
    // `clock` supplies monotonic time (the system clock when null); it must
    // outlive the counter.
    explicit Retry(double multiplier = 1.0, std::optional<double> max_sleep = std::nullopt,
                   std::int64_t max_retries = std::numeric_limits<std::int64_t>::max(),
                   const Clock* clock = nullptr);

    // True while fewer than max_retries failures were counted.
    explicit operator bool() const { return attempt_ < max_retries_; }

    // Counts one failure: sleep = min(max_sleep, multiplier * 2^(attempt + 2))
    // (8, 16, 32 ... s with the default multiplier), wait_until = now + sleep.
    void delay();
    void reset();
    // The next delay() exhausts the counter.
    void expend();
    // Whether wait_until has been reached. Only the non-blocking form exists:
    // any other time-out than 0 throws std::invalid_argument.
    bool wait(double timeout) const;

    // Runs `block`; an HTTPError it raises counts as a failure (delay()) and
    // is swallowed, unless that exhausts the counter: then RetryLimitError
    // "Reached retries limit: <max_retries>". Other exceptions pass through
    // uncounted.
    void guard(const std::function<void()>& block);

    std::int64_t attempt() const { return attempt_; }
    double sleep() const { return sleep_; }
    double wait_until() const { return wait_until_; }
    double multiplier() const { return multiplier_; }
    std::optional<double> max_sleep() const { return max_sleep_; }
    std::int64_t max_retries() const { return max_retries_; }

  private:
    double now() const;

    double multiplier_;
    std::optional<double> max_sleep_;
    std::int64_t max_retries_;
    const Clock* clock_;
    std::int64_t attempt_ = 0;
    double sleep_ = 0;
    double wait_until_ = 0;
};

// Seconds a Retry-After value asks for: an HTTP date (read as UTC, minus
// now; negative for a past date) or a decimal integer. 0 when absent, empty
// or unusable (the last one with a warning). `now` (seconds since the epoch)
// defaults to the current time.
std::int64_t parse_retry_header(const std::optional<std::string>& value,
                                std::optional<double> now = std::nullopt);

}  // namespace tandril::http
