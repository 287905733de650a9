/*
 * Spaces passive walks by the wall clock.
 */
#include "editing/offline_throttler.h"

namespace tandril::editing {

bool OfflineMonitorThrottler::skip_fs_update() {
    const double now = clock_.wall();
    // After a walk at 100, 110 runs again.
    if (last_check_ + OFFLINE_MODIFY_CHECK_INTERVAL > now) return true;
    last_check_ = now;
    return false;
}

}  // namespace tandril::editing
