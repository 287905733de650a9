/*
 * Reduces the settings of all accounts to one lowest sample rate and hands it to the reporter at
 * most once per tick, after the last account.
 */
#include "diagnostics/server_settings.h"

#include <algorithm>
#include <utility>

#include "diagnostics/sentry_service.h"

namespace tandril::diagnostics {

namespace {
constexpr const char* SAMPLE_RATE_MEMBER = "sentrySampleRate";
}

std::optional<double> lower_sample_rate(std::optional<double> running,
                                        const std::optional<Json>& settings) {
    if (!settings || !settings->is_object()) return running;
    auto it = settings->find(SAMPLE_RATE_MEMBER);
    if (it == settings->end() || !it->is_number()) return running;
    // Answers of 0.5, none and 0.2 run 0.5, 0.5, 0.2; a lone 3 gives 1.0.
    return std::min(it->get<double>(), running.value_or(1.0));
}

ServerSettings::ServerSettings(Bus& bus, storage::Database& db, BroldaSource brolda,
                               SentryService& sentry)
    : TaskHandler(bus), db_(db), brolda_(std::move(brolda)), sentry_(sentry) {}

void ServerSettings::tick_active() {
    std::optional<double> rate;
    for_each_account(db_, brolda_, [&rate](cloud::Brolda& b) {
        rate = lower_sample_rate(rate, b.get_server_settings());
    });
    // Still empty when no account gave a number, and the current rate then stands.
    if (rate) sentry_.update_sample_rate(*rate);
}

}  // namespace tandril::diagnostics
