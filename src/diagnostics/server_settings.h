#pragma once
// The "SERVER_SETTINGS" task's handler: every thirty minutes, the settings
// of every CFS account; the lowest "sentrySampleRate" any of them asks for
// (never above 1.0) becomes the error reporter's sample rate. Accounts that
// do not answer, or answer without a numeric rate, leave it alone; a 200
// answer that is not a settings document ends the tick (the task logs it)
// before the rate is touched.

#include <optional>

#include "core/text/json_text.h"
#include "diagnostics/account_jobs.h"
#include "engine/task_handler.h"

namespace tandril::diagnostics {

class SentryService;

// First tick 1 s after start, then every 1800 s.
inline constexpr double APPLY_SETTINGS_INITIAL_DELAY = 1;
inline constexpr double APPLY_SETTINGS_FREQUENCY = 1800;

// The running minimum after one account's `settings` (1.0 standing for a
// rate not found yet); `running` unchanged without a numeric member.
std::optional<double> lower_sample_rate(std::optional<double> running,
                                        const std::optional<Json>& settings);

class ServerSettings : public TaskHandler {
  public:
    ServerSettings(Bus& bus, storage::Database& db, BroldaSource brolda, SentryService& sentry);
    void tick_active() override;

  private:
    storage::Database& db_;
    BroldaSource brolda_;
    SentryService& sentry_;
};

}  // namespace tandril::diagnostics
