#pragma once
// Values kept in the database's `fsfile` rows; storage/file_state.h turns
// them into the types the agent works with.

namespace tandril::db_const {

// File status
inline constexpr const char* STATUS_DEFAULT = "";
inline constexpr const char* STATUS_DOWNLOADED = "downloaded";
inline constexpr const char* STATUS_UPLOADED = "uploaded";
inline constexpr const char* STATUS_LOCKED = "locked";
inline constexpr const char* STATUS_UNLOCKED = "unlocked";
inline constexpr const char* STATUS_LOCKED_AND_UPLOADED = "locked+uploaded";
inline constexpr const char* STATUS_UNLOCKED_AND_UPLOADED = "unlocked+uploaded";
inline constexpr const char* STATUS_PENDING_DELETE = "pending_delete";

// Refresh flag for the web page
inline constexpr const char* FS_REFRESH_DEFAULT = "";
inline constexpr const char* FS_REFRESH_REQUIRED = "required";
inline constexpr const char* FS_REFRESH_NOT_REQUIRED = "not_required";

// Lock token: none, the server's token, or this one for a lock held
// without a token of its own (storage/file_state.h)
inline constexpr const char* LOCK_TOKEN_DEFAULT = "";
inline constexpr const char* LOCK_TOKEN_ASSUMED = "DUMMY_TOKEN";

}  // namespace tandril::db_const
