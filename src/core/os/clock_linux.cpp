#include <time.h>

#include "core/os/clock.h"

namespace tandril {

// CLOCK_BOOTTIME is CLOCK_MONOTONIC plus the time spent suspended.
double SystemClock::continuous() const {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace tandril
