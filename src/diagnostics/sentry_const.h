#pragma once
// Values of the error reporter and its transport.

#include <cstddef>

namespace tandril::diagnostics {

// "KV_SENTRY_ENV": exactly "qa" chooses the QA service and reports every
// error; anything else is production.
inline constexpr const char* SENTRY_ENV_VARIABLE = "KV_SENTRY_ENV";
inline constexpr const char* ENV_PROD = "prod";
inline constexpr const char* ENV_QA = "qa";

// How the client names itself (User-Agent, "sentry_client", "sdk").
inline constexpr const char* SENTRY_CLIENT_NAME = "tandril.native";

// Delivery: every 60 s from the "UTIL" task.
inline constexpr double SENTRY_DELIVERY_FREQUENCY = 60;

inline constexpr long SENTRY_CONN_TIMEOUT = 5;
inline constexpr long SENTRY_DEFAULT_RATELIMIT_SKIP_TIME = 300;
inline constexpr std::size_t SENTRY_DEFAULT_QUEUE_SIZE = 100;

// The local budget: a burst of 50, then one per 600 s.
inline constexpr long MAX_MESSAGES = 50;
inline constexpr long REPLENISH_MESSAGE_SEC = 600;

// Reasons of lost-event counters.
inline constexpr const char* LOST_QUEUE_OVERFLOW = "queue_overflow";
inline constexpr const char* LOST_RATELIMIT_BACKOFF = "ratelimit_backoff";
inline constexpr const char* LOST_NETWORK_ERROR = "network_error";
inline constexpr const char* LOST_SAMPLE_RATE = "sample_rate";

// Data categories.
inline constexpr const char* CATEGORY_ERROR = "error";
// The throttle table's key for "every category".
inline constexpr const char* CATEGORY_ALL = "";

}  // namespace tandril::diagnostics
