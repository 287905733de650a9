#include <windows.h>

#include "core/os/clock.h"

namespace tandril {

// GetTickCount64 counts from boot including sleep and hibernation (unlike
// QueryUnbiasedInterruptTime); its 10-16 ms steps are fine for schedules.
double SystemClock::continuous() const {
    return static_cast<double>(::GetTickCount64()) / 1000.0;
}

}  // namespace tandril
