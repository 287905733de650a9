#pragma once
// When the error-tracking service may be sent reports again.
//
// RateLimits is the throttle table the service fills through its answers
// ("X-Sentry-Rate-Limits", or 429 with "Retry-After"): per data category,
// or for every category, the UTC instant until which sending pauses.
// LocalBudget is the agent's own allowance on top: a burst of 50 reports,
// then one per 600 s. Neither is locked: only the delivery thread uses them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tandril::diagnostics {

class RateLimits {
  public:
    // Applies an "X-Sentry-Rate-Limits" value at `now` (seconds since the
    // epoch): "SECONDS:CAT;CAT:SCOPE[:...], ..."; an empty category list
    // pauses everything; malformed entries are skipped.
    void apply_header(const std::string& value, double now);
    // Pauses every category for `seconds` from `now`.
    void pause_all(double seconds, double now);
    // Whether `category` (or everything) is paused at `now`.
    bool is_paused(const std::string& category, double now) const;
    // The end of the pause of `category` ("" for all), if any was set.
    std::optional<double> paused_until(const std::string& category) const;

  private:
    std::map<std::string, double> until_;
};

class LocalBudget {
  public:
    LocalBudget();
    // Spends one report of the allowance at `now` (whole seconds since the
    // epoch); false when nothing is left. Refills one per full 600 s since
    // the reference time, at most to 50; the unused part of a period
    // carries over.
    bool throttle_message(std::int64_t now);

    std::int64_t allowance() const { return allowance_; }
    std::int64_t reference_time() const { return reference_; }

  private:
    std::int64_t allowance_;
    std::int64_t reference_ = 0;
};

}  // namespace tandril::diagnostics
