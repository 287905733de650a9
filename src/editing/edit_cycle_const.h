#pragma once
// Times and counts of the editing cycle (the settings among them have their
// defaults in core/config/setting_defaults.h).

#include <cstdint>

namespace tandril::client_const {

// Seconds unless named otherwise.
inline constexpr std::int64_t LOCK_REFRESH_INTERVAL = 540;
inline constexpr int MAX_RETRIES = 9;
inline constexpr int MAX_LOCK_ATTEMPTS = 3;
inline constexpr std::int64_t FILE_CLEANUP_DELAY = 60;
inline constexpr std::int64_t FILE_CHANGED_RECENTLY_TIME = 10;
inline constexpr std::int64_t UI_REFRESH_WAIT_TIMEOUT = 1800;

}  // namespace tandril::client_const
