#include <time.h>

#include "core/os/clock.h"

namespace tandril {

// On macOS CLOCK_MONOTONIC (unlike CLOCK_UPTIME_RAW, behind steady_clock)
// goes on counting while the system is asleep.
double SystemClock::continuous() const {
    return static_cast<double>(::clock_gettime_nsec_np(CLOCK_MONOTONIC)) / 1e9;
}

}  // namespace tandril
