#pragma once
// The name of the configuration folder, and the names and sizes of the files
// in it (client_const group).

#include <cstdint>

namespace tandril::client_const {

// The configuration folder's own name: the agent's name as the desktop
// shows it, "Brolda Tandril", without the blank.
inline constexpr const char* APP_FOLDER_NAME = "BroldaTandril";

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
// The token store's master key on a desktop without a keyring (Linux).
inline constexpr const char* KEY_FILE_FNAME = "keyring-fallback.json";
inline constexpr const char* LOGS_FOLDER = "logs";
inline constexpr const char* TEMP_FOLDER = "temp";

}  // namespace tandril::client_const
