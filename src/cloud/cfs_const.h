#pragma once
// The file server's API: prefixes, paths, the lock lifetime asked for and
// the header that names a refusal's reason.

namespace tandril::cloud {

inline constexpr const char* API_PUBLIC = "public-api";
inline constexpr const char* API_PRIVATE = "api";

// Appended to the file server's base URL. %(api)s is the prefix word,
// %(cfs_path)s the percent-encoded cloud path, %(uuid)s the device identity.
inline constexpr const char* URL_UPLOAD_DOWNLOAD = "/%(api)s/v1/fs-content%(cfs_path)s";
inline constexpr const char* URL_LOCK_UNLOCK = "/%(api)s/v1/fs%(cfs_path)s";
inline constexpr const char* URL_FILE_METADATA = "/rest/public/1.0/fsi";
inline constexpr const char* URL_DEVICE_TRACKING = "/rest/public/1.0/device/%(uuid)s";
inline constexpr const char* URL_ONLINE_CHECK = "/downloads/test/br-client-check.txt";
inline constexpr const char* URL_SERVER_SETTINGS = "/v5/settings";

// Seconds a lock lives on the server; the editing code renews it after 540.
inline constexpr long LOCK_TIMEOUT = 660;

// A refusal names its reason in this header; "prohibited": the user lacks
// the permission for the call.
inline constexpr const char* ERROR_CODE_HEADER = "X-Brolda-ErrorCode";
inline constexpr const char* ERROR_CODE_PROHIBITED = "prohibited";

// The body of the online-check file on a reachable server.
inline constexpr const char* ONLINE_CHECK_CONTENT = "Brolda Connect";

inline constexpr long TRANSFER_CONNECT_TIMEOUT = 30;
inline constexpr long HOUSEKEEPING_CONNECT_TIMEOUT = 10;

}  // namespace tandril::cloud
