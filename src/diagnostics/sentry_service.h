#pragma once
// The error reporter (one per process, built by start-up): a destination of
// the error log that turns every record of level ERROR and above into a
// Sentry event, the task handler of the "UTIL" delivery task, the hook that
// reports exceptions nobody caught, and the keeper of the sample rate the
// server settings ask for.
//
// Capture happens in the thread that logs: it builds the event, samples it
// and queues it in memory; it never blocks on the network and never throws.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/log/log.h"
#include "core/os/clock.h"
#include "diagnostics/sentry_event.h"
#include "diagnostics/sentry_transport.h"
#include "engine/schedules.h"
#include "engine/task_handler.h"

namespace tandril::diagnostics {

// "qa" when the value of "KV_SENTRY_ENV" is exactly "qa"; "prod" otherwise
// (absent included).
std::string sentry_environment(const char* variable_value);
// The data source name of an environment.
std::string sentry_dsn_for(const std::string& environment);

struct SentryOptions {
    std::string environment = ENV_PROD;
    std::string dsn;  // empty: the one of the environment
    EventContext context;
    http::TransportSettings http;
    // The record scope's "process_name".
    std::string process_name = "tandril";
    // Sampling draws; empty: a thread-safe uniform source.
    Uniform uniform;
    InternalLog internal;
    std::size_t transport_queue_size = SENTRY_DEFAULT_QUEUE_SIZE;
    bool send_client_reports = false;
};

class SentryService : public TaskHandler {
  public:
    // Applies the start rate: 0.0, or 1.0 in "qa" (logged there).
    SentryService(Bus& bus, SentryOptions options, Clock& clock = SystemClock::instance());
    ~SentryService() override;

    // A log record: reported when its level is ERROR or above.
    void emit(const log::Record& record);
    // An exception that ended a thread or the process.
    void capture_uncaught(std::exception_ptr exception);

    // In "qa" every rate becomes 1.0. A changed rate is stored and logged
    // ("Updating sentry sample rate to R (reason)").
    void update_sample_rate(double rate, const std::string& reason = "config update");
    double sample_rate() const { return sample_rate_.load(); }
    const std::string& environment() const { return options_.environment; }
    KVSentryTransport& transport() { return transport_; }

    // Timed tick while active: a delivery pass; passive: nothing; woken
    // early or stopping: a forced pass.
    void tick(const std::string& state, bool timeout) override;
    void tick_active() override;

    // Reports exceptions that reach std::terminate through this service,
    // then lets the previous handler end the process. One service at a time;
    // the destructor takes the hook back.
    void install_uncaught_hook();

  private:
    // Samples, scrubs and queues one event.
    void capture(Json event);
    Json record_extra(const std::string& thread_name) const;
    bool sampled_in();

    SentryOptions options_;
    Clock& clock_;
    KVSentryTransport transport_;
    std::atomic<double> sample_rate_{0.0};
    std::mutex rate_mutex_;  // one update at a time, so each change is logged once
    bool hooked_ = false;
};

}  // namespace tandril::diagnostics
