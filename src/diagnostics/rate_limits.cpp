/*
 * Decides whether a report may be sent now, by two independent means. RateLimits keeps a deadline
 * per category, filled from a server's header or by pause_all, and is_paused compares them with
 * the caller's time. LocalBudget counts messages against an allowance that refills as time passes.
 * Neither reads a clock, so callers must pass times from one consistent source.
 */
#include "diagnostics/rate_limits.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "diagnostics/sentry_const.h"

namespace tandril::diagnostics {

namespace {

std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t next = text.find(separator, pos);
        // For the last part next is npos and substr stops at the text's end. Empty parts are kept:
        // "a::b" gives three.
        parts.push_back(text.substr(pos, next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return parts;
}

// A whole or decimal number of seconds; nothing for anything else.
std::optional<double> seconds_of(const std::string& text) {
    if (text.empty()) return std::nullopt;
    bool dot = false;
    for (char c : text) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    // A lone "." gets past the loop and makes stod throw, as does a number too large for a double.
    try {
        return std::stod(text);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

void RateLimits::apply_header(const std::string& value, double now) {
    // At now = 100, "60:error;default:org, 10::org" pauses error and default until 160 and, as its
    // category field is empty, everything until 110. Malformed entries are skipped singly, and a
    // later entry replaces an earlier deadline, even a longer one.
    for (const std::string& raw : split(value, ',')) {
        const std::vector<std::string> fields = split(trim(raw), ':');
        if (fields.size() < 2) continue;
        const auto seconds = seconds_of(trim(fields[0]));
        if (!seconds) continue;
        const double until = now + *seconds;
        const std::string categories = trim(fields[1]);
        if (categories.empty()) {
            until_[CATEGORY_ALL] = until;
            continue;
        }
        for (const std::string& category : split(categories, ';')) {
            const std::string name = trim(category);
            if (!name.empty()) until_[name] = until;
        }
    }
}

void RateLimits::pause_all(double seconds, double now) {
    until_[CATEGORY_ALL] = now + seconds;
}

bool RateLimits::is_paused(const std::string& category, double now) const {
    auto own = until_.find(category);
    // An expired deadline of its own still leaves the category subject to the one for all; a pause
    // is over at exactly its deadline.
    if (own != until_.end() && own->second > now) return true;
    auto all = until_.find(CATEGORY_ALL);
    return all != until_.end() && all->second > now;
}

std::optional<double> RateLimits::paused_until(const std::string& category) const {
    auto it = until_.find(category);
    if (it == until_.end()) return std::nullopt;
    return it->second;
}

LocalBudget::LocalBudget() : allowance_(MAX_MESSAGES) {}

bool LocalBudget::throttle_message(std::int64_t now) {
    const std::int64_t elapsed = now - reference_;
    const std::int64_t replenished = elapsed / REPLENISH_MESSAGE_SEC;
    allowance_ = std::min<std::int64_t>(MAX_MESSAGES, allowance_ + replenished);
    // Carries the unused remainder over, so frequent calls don't lose refill time: with an
    // interval of 10, 25 elapsed seconds add 2 and leave reference_ 5 seconds back.
    reference_ = now - elapsed % REPLENISH_MESSAGE_SEC;
    if (allowance_ > 0) {
        --allowance_;
        return true;
    }
    return false;
}

}  // namespace tandril::diagnostics
