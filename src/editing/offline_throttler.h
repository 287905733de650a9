#pragma once
// While offline the monitor still looks at the local copies, to tell the
// user that saves are waiting, but at most every 10 s.

#include "core/os/clock.h"

namespace tandril::editing {

inline constexpr double OFFLINE_MODIFY_CHECK_INTERVAL = 10;

class OfflineMonitorThrottler {
  public:
    explicit OfflineMonitorThrottler(const Clock& clock) : clock_(clock) {}

    // True when the last passive walk was less than 10 s ago; otherwise
    // records now as the time of this walk.
    bool skip_fs_update();
    // The first passive walk after going offline runs at once.
    void reset_offline_notifications() { last_check_ = 0; }

  private:
    const Clock& clock_;
    double last_check_ = 0;
};

}  // namespace tandril::editing
