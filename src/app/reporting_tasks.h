#pragma once
// The error reporter and the two account jobs, as start-up wires them: the
// reporter becomes the error log's second destination and the handler of
// the "UTIL" delivery task; "TRACKING" and "SERVER_SETTINGS" post device
// records and fetch the sample rate. The reporter is built before the other
// objects (their start-up errors are reported too) and outlives the tasks.

#include <memory>
#include <vector>

#include "core/config/config.h"
#include "core/log/log.h"
#include "diagnostics/device_tracking.h"
#include "diagnostics/sentry_service.h"
#include "diagnostics/server_settings.h"
#include "engine/background_task.h"

namespace tandril::app {

class ReportingTasks {
  public:
    ReportingTasks(Bus& bus, const LocalConfig& config);
    // Leaves the error log first, so no record reaches a reporter being torn down.
    ~ReportingTasks();
    ReportingTasks(const ReportingTasks&) = delete;
    ReportingTasks& operator=(const ReportingTasks&) = delete;

    // The three background tasks, subscribed to the bus; the caller keeps
    // them with the other tasks (they must go before this object does).
    std::vector<std::unique_ptr<BackgroundTask>> make_tasks(Bus& bus);

    diagnostics::SentryService& sentry() { return *sentry_; }

  private:
    std::unique_ptr<diagnostics::SentryService> sentry_;
    log::DestinationId destination_ = 0;
    std::unique_ptr<diagnostics::Tracking> tracking_;
    std::unique_ptr<diagnostics::ServerSettings> settings_;
};

}  // namespace tandril::app
