/*
 * Gives periods, first delays, a retry interval and a jitter as compile-time constants,
 * whole-number types for two of them and doubles for the others.
 */
#pragma once
// How often the background tasks run (client_const group).

#include <cstdint>

namespace tandril::client_const {

// Schedules, seconds
inline constexpr double MONITOR_FREQUENCY = 1;
// Six hours.
inline constexpr double DEVICE_TRACKING_FREQUENCY = 21600;
inline constexpr double INITIAL_DEVICE_TRACKING_DELAY = 5;
inline constexpr double APPLY_SETTINGS_FREQUENCY = 1800;
inline constexpr double APPLY_SETTINGS_INITIAL_DELAY = 1;
inline constexpr double CERT_UPDATE_INITIAL_DELAY = 15;
// Seven days; the retry interval below is eight hours and the jitter ten minutes.
inline constexpr std::int64_t CERT_UPDATE_FREQUENCY = 604800;
inline constexpr double CERT_UPDATE_RETRY_FREQ = 28800;
inline constexpr std::int64_t CERT_UPDATE_JITTER = 600;
inline constexpr double SENTRY_DELIVERY_FREQUENCY = 60;

}  // namespace tandril::client_const
