/*
 * Keeps the back-off state between attempts and reads Retry-After values. A failure raises the
 * attempt count and sets the time before which no new attempt is due; wait() only compares that
 * time with the clock and does not sleep. guard() links the two by turning an HTTPError into a
 * delay, or into RetryLimitError once the object tests false. The header parser returns its
 * seconds without touching this state.
 */
#include "cloud/http_client/retry.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "cloud/http_client/exceptions.h"
#include "cloud/http_client/http_date.h"
#include "cloud/http_client/log_tag.h"
#include "core/log/log.h"
#include "core/os/clock.h"

namespace tandril::http {

Retry::Retry(double multiplier, std::optional<double> max_sleep, std::int64_t max_retries,
             const Clock* clock)
    : multiplier_(multiplier), max_sleep_(max_sleep), max_retries_(max_retries), clock_(clock) {}

// Monotonic time keeps a change of the system date from shifting a pending wait.
double Retry::now() const {
    return clock_ ? clock_->monotonic() : SystemClock::instance().monotonic();
}

void Retry::delay() {
    ++attempt_;
    // 2^(attempt + 2) grows past any cap quickly; keep the exponent finite.
    const double exponent = static_cast<double>(std::min<std::int64_t>(attempt_ + 2, 1000));
    // The count is raised first, so from attempt_ 0 with a multiplier of 1 the first delay is 2^3
    // = 8 seconds and the second 16, or 10 if max_sleep_ is 10.
    double next = multiplier_ * std::pow(2.0, exponent);
    if (max_sleep_ && *max_sleep_ < next) next = *max_sleep_;
    sleep_ = next;
    wait_until_ = now() + sleep_;
}

void Retry::reset() {
    attempt_ = 0;
    sleep_ = 0;
    wait_until_ = 0;
}

void Retry::expend() {
    // Leaves one step to the limit: with max_retries_ 5 the count becomes 4, and the next delay()
    // makes it 5. The test keeps a higher count from being lowered.
    if (attempt_ < max_retries_ - 1) attempt_ = max_retries_ - 1;
}

bool Retry::wait(double timeout) const {
    if (timeout != 0) throw std::invalid_argument("only non-blocking calls are supported");
    return now() >= wait_until_;
}

void Retry::guard(const std::function<void()>& block) {
    try {
        block();
    } catch (const HTTPError&) {
        // Runs before the test so that the failure just caught counts. While the limit is not
        // reached the HTTPError ends here, so the caller has to start the next attempt itself;
        // other exceptions pass through and leave the state alone.
        delay();
        if (!*this) {
            throw RetryLimitError("Reached retries limit: " + std::to_string(max_retries_));
        }
    }
}

namespace {

std::optional<std::int64_t> parse_decimal(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    // One sign at most: from_chars takes a minus but not a plus, so a plus is
    // dropped here, and what follows it must then be a digit ("+-5" is no
    // number).
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Unread characters make the text invalid: " 120 " gives 120, "-5" gives -5, and "1.5" gives
    // nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::int64_t parse_retry_header(const std::optional<std::string>& value,
                                std::optional<double> now) {
    if (!value || value->empty()) return 0;
    const char* const context = client_const::CTX_HTTP_CLIENT;
    // Trying the date first loses no plain number: "120" is a single word, and a date needs at
    // least three.
    if (auto instant = parse_http_date_as_utc(*value)) {
        const double current =
            now ? *now
                : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
        // The cast cuts towards zero, so 9.5 seconds ahead gives 9. A date in the past gives a
        // negative result, which is returned as it is.
        const auto seconds = static_cast<std::int64_t>(static_cast<double>(*instant) - current);
        log::debug("Parsed {} as {} seconds", context, *value, seconds);
        return seconds;
    }
    if (auto seconds = parse_decimal(*value)) return *seconds;
    log::warn("Invalid Retry-After header value ({}): Using default sleep interval", context,
              *value);
    return 0;
}

}  // namespace tandril::http
