#pragma once
// The defaults of the settings of "config.txt" that the layers above read
// as well (a service built without the configuration, as a test builds it,
// starts from the same values).

#include <cstdint>

namespace tandril::client_const {

// Seconds.
inline constexpr std::int64_t FILE_DELETE_MAX_TIMEOUT = 12960000;
inline constexpr std::int64_t RETRY_CONNECTION_INTERVAL = 1800;
inline constexpr std::int64_t CERT_UPDATE_FREQUENCY = 604800;
inline constexpr std::int64_t CERT_UPDATE_JITTER = 600;
// The largest file an edit downloads, in MiB (`max_download_mb`): a server
// that sends more than that, or a body without end, is stopped there.
inline constexpr std::int64_t MAX_DOWNLOAD_MB = 4096;

}  // namespace tandril::client_const
