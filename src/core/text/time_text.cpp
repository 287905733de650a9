/*
 * Formats a Unix time as UTC text, splitting it into whole seconds for strftime and a separately
 * printed microsecond part.
 */
#include "core/text/time_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/os/calendar_time.h"

namespace tandril {

std::string timestamp_to_str(double timestamp) {
    if (timestamp == 0) return "";
    // floor keeps the fraction non-negative before 1970 too: -0.25 becomes second -1 plus 750000
    // microseconds.
    double whole = std::floor(timestamp);
    // Round half to even, as Python's datetime does.
    auto micros = static_cast<std::int64_t>(std::nearbyint((timestamp - whole) * 1e6));
    // Rounding can reach a full second: 1.9999996 gives 1000000, carried to second 2 and .000000.
    if (micros >= 1000000) {
        whole += 1;
        micros -= 1000000;
    }
    const std::tm tm = utc_tm(static_cast<std::time_t>(whole));
    char text[64];
    const auto n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    return std::string(text, n) + fraction;
}

}  // namespace tandril
