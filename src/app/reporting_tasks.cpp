/*
 * Builds the error reporting, device tracking and server settings objects and the periodic tasks
 * that run them. The constructor routes error log records into the Sentry service, which the
 * settings object also receives, so that service is built first. make_tasks wraps the three in
 * subscribed BackgroundTasks that refer to them without owning them, so the tasks must be
 * destroyed before this object; the agent's member order sees to that.
 */
#include "app/reporting_tasks.h"

#include <chrono>
#include <cstdlib>

#include "cloud/cfs.h"
#include "cloud/http_client/transport_settings.h"
#include "core/log/log_tag.h"
#include "core/os/clock.h"
#include "diagnostics/log_tag.h"
#include "engine/schedules.h"
#include "storage/db.h"

namespace tandril::app {

namespace {

std::string task_name(const char* context_tag) {
    // Blanks that pad the tag at its end are dropped: "ABC  " becomes "ABC".
    std::string name = context_tag;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

diagnostics::SentryOptions sentry_options(const LocalConfig& config) {
    diagnostics::SentryOptions options;
    options.environment =
        diagnostics::sentry_environment(std::getenv(diagnostics::SENTRY_ENV_VARIABLE));
    options.context =
        diagnostics::agent_event_context(options.environment, SystemClock::instance().wall());
    options.http = http::transport_settings(config);
    return options;
}

}  // namespace

ReportingTasks::ReportingTasks(Bus& bus, const LocalConfig& config)
    : sentry_(std::make_unique<diagnostics::SentryService>(bus, sentry_options(config))) {
    // The callback keeps a bare pointer to the service, so the destination must be removed before
    // sentry_ goes; the destructor's body does so, as it runs ahead of the members' destruction.
    destination_ = log::add_error_destination(
        [sentry = sentry_.get()](const log::Record& record) { sentry->emit(record); });
    sentry_->install_uncaught_hook();
    diagnostics::BroldaSource brolda = [](const std::string& user, const std::string& url) {
        return cloud::get_brolda_obj(user, url);
    };
    tracking_ = std::make_unique<diagnostics::Tracking>(bus, storage::database(), brolda);
    settings_ =
        std::make_unique<diagnostics::ServerSettings>(bus, storage::database(), brolda, *sentry_);
}

ReportingTasks::~ReportingTasks() {
    log::remove_error_destination(destination_);
}

std::vector<std::unique_ptr<BackgroundTask>> ReportingTasks::make_tasks(Bus& bus) {
    using namespace client_const;
    std::vector<std::unique_ptr<BackgroundTask>> tasks;
    tasks.push_back(std::make_unique<BackgroundTask>(
        bus, *sentry_, periodic(diagnostics::SENTRY_DELIVERY_FREQUENCY), std::nullopt,
        task_name(CTX_UTIL)));
    tasks.push_back(
        std::make_unique<BackgroundTask>(bus, *tracking_,
                                         periodic(diagnostics::DEVICE_TRACKING_FREQUENCY,
                                                  diagnostics::INITIAL_DEVICE_TRACKING_DELAY),
                                         std::nullopt, task_name(CTX_TRACKING)));
    tasks.push_back(std::make_unique<BackgroundTask>(
        bus, *settings_,
        periodic(diagnostics::APPLY_SETTINGS_FREQUENCY, diagnostics::APPLY_SETTINGS_INITIAL_DELAY),
        std::nullopt, task_name(CTX_SERVER_SETTINGS)));
    // Moving the pointers to the caller afterwards leaves each task at its address, so what it
    // subscribed here stays valid.
    for (auto& task : tasks) task->subscribe();
    return tasks;
}

}  // namespace tandril::app
