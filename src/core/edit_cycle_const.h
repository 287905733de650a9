#pragma once
// Times and counts of the editing cycle (client_const group).

#include <cstdint>

namespace tandril::client_const {

// Editing cycle, seconds unless named otherwise
inline constexpr std::int64_t LOCK_TIMEOUT = 660;
inline constexpr std::int64_t LOCK_REFRESH_INTERVAL = 540;
inline constexpr std::int64_t RETRY_CONNECTION_INTERVAL = 1800;
inline constexpr int MAX_RETRIES = 9;
inline constexpr int MAX_LOCK_ATTEMPTS = 3;
inline constexpr std::int64_t FILE_DELETE_MAX_TIMEOUT = 12960000;
inline constexpr std::int64_t FILE_CLEANUP_DELAY = 60;
inline constexpr std::int64_t FILE_CHANGED_RECENTLY_TIME = 10;
inline constexpr std::int64_t UI_REFRESH_WAIT_TIMEOUT = 1800;
// The largest file an edit downloads, in MiB (`max_download_mb`): a server
// that sends more than that, or a body without end, is stopped there.
inline constexpr std::int64_t MAX_DOWNLOAD_MB = 4096;

}  // namespace tandril::client_const
