// The error-tracking service's "X-Sentry-Rate-Limits" header
// (RateLimits::apply_header) and the pauses it leaves.
//
// Input: the header's value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics/rate_limits.h"
#include "fuzz_input.h"

// Applies arbitrary header text to fresh limits at a fixed time, then checks that a category
// reported as paused has an end still ahead.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandril;
    constexpr double now = 1.7e9;
    const std::string value(reinterpret_cast<const char*>(data), size);
    diagnostics::RateLimits limits;
    limits.apply_header(value, now);
    for (const char* category : {"error", "transaction", "session", "default", ""}) {
        if (!limits.is_paused(category, now)) continue;
        const auto own = limits.paused_until(category);
        const auto all = limits.paused_until("");
        // Either end may be missing or past, so one of the two lying after now is enough.
        fuzz::expect((own && *own > now) || (all && *all > now), "a pause has an end after now");
    }
    return 0;
}
