#pragma once
// The "TRACKING" task's handler: every six hours, one device record per CFS
// account of this computer. Each post logs and swallows its own failures,
// so one unreachable account does not keep the others from being told.

#include "diagnostics/account_jobs.h"
#include "engine/task_handler.h"

namespace tandril::diagnostics {

// First tick 5 s after start, then every 21600 s.
inline constexpr double INITIAL_DEVICE_TRACKING_DELAY = 5;
inline constexpr double DEVICE_TRACKING_FREQUENCY = 21600;

class Tracking : public TaskHandler {
  public:
    Tracking(Bus& bus, storage::Database& db, BroldaSource brolda);
    void tick_active() override;

  private:
    storage::Database& db_;
    BroldaSource brolda_;
};

}  // namespace tandril::diagnostics
