#include "diagnostics/sentry_service.h"

#include <cstring>

#include "core/log/log_tag.h"
#include "core/os/thread_name.h"
#include "diagnostics/sensitive_data.h"
#include "tandril/build_config.h"

namespace tandril::diagnostics {

namespace {

std::atomic<SentryService*> g_hooked{nullptr};
std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
    if (SentryService* service = g_hooked.load()) {
        try {
            service->capture_uncaught(std::current_exception());
            // The process ends right after this handler, long before the
            // next timed pass: what is queued goes now or never.
            service->transport().deliver(true);
        } catch (...) {
        }
    }
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

std::string sentry_environment(const char* variable_value) {
    return variable_value && std::strcmp(variable_value, ENV_QA) == 0 ? ENV_QA : ENV_PROD;
}

std::string sentry_dsn_for(const std::string& environment) {
    return environment == ENV_QA ? build::kSentryDsnQa : build::kSentryDsnProd;
}

namespace {
TransportOptions transport_options(const SentryOptions& options) {
    TransportOptions out;
    out.dsn = options.dsn.empty() ? sentry_dsn_for(options.environment) : options.dsn;
    // The agent delivers whenever its task is active; the task turns passive
    // during an outage, which is the only online test it needs.
    out.online_checker = [] { return true; };
    out.transport_queue_size = options.transport_queue_size;
    out.send_client_reports = options.send_client_reports;
    out.http = options.http;
    return out;
}
}  // namespace

SentryService::SentryService(Bus& bus, SentryOptions options, Clock& clock)
    : TaskHandler(bus),
      options_(std::move(options)),
      clock_(clock),
      transport_(transport_options(options_), clock, options_.internal) {
    if (options_.context.environment.empty()) options_.context.environment = options_.environment;
    if (!options_.uniform) options_.uniform = default_uniform;
    update_sample_rate(0.0, "init");
}

SentryService::~SentryService() {
    if (hooked_) {
        SentryService* self = this;
        if (g_hooked.compare_exchange_strong(self, nullptr))
            std::set_terminate(g_previous_terminate);
    }
}

void SentryService::install_uncaught_hook() {
    SentryService* none = nullptr;
    if (!g_hooked.compare_exchange_strong(none, this)) return;
    g_previous_terminate = std::set_terminate(on_terminate);
    hooked_ = true;
}

void SentryService::update_sample_rate(double rate, const std::string& reason) {
    std::lock_guard lock(rate_mutex_);
    if (options_.environment == ENV_QA) rate = 1.0;
    if (rate == sample_rate_.load()) return;
    sample_rate_.store(rate);
    log::info("Updating sentry sample rate to {} ({})", client_const::CTX_UTIL, rate, reason);
}

bool SentryService::sampled_in() {
    const double rate = sample_rate_.load();
    if (rate >= 1.0) return true;
    if (rate <= 0.0) return false;
    return options_.uniform() < rate;
}

Json SentryService::record_extra(const std::string& thread_name) const {
    return {{"process_name", options_.process_name}, {"thread_name", thread_name}};
}

void SentryService::capture(Json event) {
    if (!sampled_in()) {
        transport_.record_lost_event(LOST_SAMPLE_RATE, CATEGORY_ERROR);
        return;
    }
    remove_sensitive_data(event, true);
    transport_.capture_event(std::move(event));
}

void SentryService::emit(const log::Record& record) {
    if (record.level < log::ERROR_LEVEL) return;
    try {
        // Nothing is built for a report that sampling would drop anyway.
        if (sample_rate_.load() <= 0.0) {
            transport_.record_lost_event(LOST_SAMPLE_RATE, CATEGORY_ERROR);
            return;
        }
        capture(event_from_record(record, options_.context, current_scope(),
                                  record_extra(record.thread_name), clock_.wall()));
    } catch (...) {
        // Reporting never fails the code that logged.
    }
}

void SentryService::capture_uncaught(std::exception_ptr exception) {
    try {
        capture(event_from_uncaught(exception, options_.context, current_scope(),
                                    record_extra(current_thread_name()), clock_.wall()));
    } catch (...) {
    }
}

void SentryService::tick(const std::string& state, bool timeout) {
    if (!timeout) {
        transport_.deliver(true);
    } else if (state == task_state::ACTIVE) {
        tick_active();
    }
}

void SentryService::tick_active() {
    transport_.deliver(false);
}

}  // namespace tandril::diagnostics
