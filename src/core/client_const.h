#pragma once
// Fixed values shared by the whole agent, grouped by topic.

#include <cstdint>

namespace tandril::client_const {

// Identity and network
inline constexpr const char* APP_NAME = "Brolda Tandril";
inline constexpr const char* APP_FOLDER_NAME = "BroldaTandril";  // APP_NAME without whitespace
inline constexpr const char* USER_AGENT_NAME = "BroldaTandril";
inline constexpr const char* HOST = "127.0.0.1";
inline constexpr int PORT = 9404;
inline constexpr const char* HTTP_PREFIX = "http://";
inline constexpr const char* HTTPS_PREFIX = "https://";
inline constexpr const char* STORE_TYPE_CFS = "CFS";

// Schedules, seconds
inline constexpr double MONITOR_FREQUENCY = 1;
inline constexpr double DEVICE_TRACKING_FREQUENCY = 21600;
inline constexpr double INITIAL_DEVICE_TRACKING_DELAY = 5;
inline constexpr double APPLY_SETTINGS_FREQUENCY = 1800;
inline constexpr double APPLY_SETTINGS_INITIAL_DELAY = 1;
inline constexpr double CERT_UPDATE_INITIAL_DELAY = 15;
inline constexpr std::int64_t CERT_UPDATE_FREQUENCY = 604800;
inline constexpr double CERT_UPDATE_RETRY_FREQ = 28800;
inline constexpr std::int64_t CERT_UPDATE_JITTER = 600;
inline constexpr double SENTRY_DELIVERY_FREQUENCY = 60;

// Files and sizes
inline constexpr const char* LOG_SYSTEM_FNAME = "system.log";
inline constexpr const char* LOG_ACCESS_FNAME = "access.log";
inline constexpr const char* LOG_ERROR_FNAME = "error.log";
inline constexpr std::uint64_t KILOBYTE = 1024;
inline constexpr std::uint64_t MEGABYTE = 1048576;
inline constexpr std::uint64_t MAX_LOG_FILE_SIZE = 5 * MEGABYTE;
inline constexpr int LOG_BACKUP_COUNT = 5;
inline constexpr const char* PRIVATE_KEY_FNAME = "pkey.txt";
inline constexpr const char* CERT_FNAME = "cert.txt";
inline constexpr const char* CONFIG_FNAME = "config.txt";
inline constexpr const char* FNAME_DONE_INSTALL = ".done_installation";
inline constexpr const char* DB_FNAME = "brolda_edit.db";
inline constexpr const char* LOGS_FOLDER = "logs";
inline constexpr const char* TEMP_FOLDER = "temp";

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

// Context tags of log entries (trailing blanks are part of the tag)
inline constexpr const char* CTX_CLIENT = "CLIENT  ";
inline constexpr const char* CTX_NOTIFY = "NOTIFY  ";
inline constexpr const char* CTX_MONITOR = "MONITOR ";
inline constexpr const char* CTX_PROC = "PROC ";
inline constexpr const char* CTX_MAIN = "MAIN ";
inline constexpr const char* CTX_SYSTRAY = "SYSTRAY ";
inline constexpr const char* CTX_UTIL = "UTIL ";
inline constexpr const char* CTX_DB = "DB ";
inline constexpr const char* CTX_TRACKING = "TRACKING ";
inline constexpr const char* CTX_SERVER_SETTINGS = "SERVER_SETTINGS";
inline constexpr const char* CTX_CERT = "CERT";
inline constexpr const char* CTX_API_CFS = "API.CFS ";
inline constexpr const char* CTX_HTTP_CLIENT = "HTTP ";
// The engine's own entries (bus, tasks, listener).
inline constexpr const char* CTX_ENGINE = "ENGINE ";

}  // namespace tandril::client_const
