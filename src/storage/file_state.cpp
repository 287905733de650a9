/*
 * Converts a file's status, refresh flag and lock to their stored texts and back. Reading a status
 * searches for the value whose written text matches, so status_text alone defines that mapping.
 * Unrecognised text never fails: a status falls back to Default, a refresh flag to NotRequired,
 * and a lock text is taken as a server token.
 */
#include "storage/file_state.h"

#include <array>
#include <cstddef>

#include "storage/db_const.h"

namespace tandril::storage {

namespace {

// status_from_text searches this list, so a status left out would be written correctly but read
// back as Default. The size check below works because the enumerators count up from 0:
// PendingDelete is 7, and 7 + 1 = 8.
constexpr std::array<FileStatus, 8> ALL_STATUSES{FileStatus::Default,
                                                 FileStatus::Downloaded,
                                                 FileStatus::Uploaded,
                                                 FileStatus::Locked,
                                                 FileStatus::LockedAndUploaded,
                                                 FileStatus::Unlocked,
                                                 FileStatus::UnlockedAndUploaded,
                                                 FileStatus::PendingDelete};
// PendingDelete is the last value: a new status goes in the list too.
static_assert(ALL_STATUSES.size() == static_cast<std::size_t>(FileStatus::PendingDelete) + 1);

}  // namespace

const char* status_text(FileStatus status) {
    switch (status) {
        case FileStatus::Default:
            return db_const::STATUS_DEFAULT;
        case FileStatus::Downloaded:
            return db_const::STATUS_DOWNLOADED;
        case FileStatus::Uploaded:
            return db_const::STATUS_UPLOADED;
        case FileStatus::Locked:
            return db_const::STATUS_LOCKED;
        case FileStatus::LockedAndUploaded:
            return db_const::STATUS_LOCKED_AND_UPLOADED;
        case FileStatus::Unlocked:
            return db_const::STATUS_UNLOCKED;
        case FileStatus::UnlockedAndUploaded:
            return db_const::STATUS_UNLOCKED_AND_UPLOADED;
        case FileStatus::PendingDelete:
            return db_const::STATUS_PENDING_DELETE;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return db_const::STATUS_DEFAULT;
}

FileStatus status_from_text(std::string_view text) {
    // Compares whole texts, case included: "locked+uploaded" passes over Locked and matches
    // LockedAndUploaded, while "Locked" matches nothing.
    for (FileStatus status : ALL_STATUSES)
        if (text == status_text(status)) return status;
    return FileStatus::Default;
}

const char* refresh_text(RefreshFlag flag) {
    switch (flag) {
        case RefreshFlag::Required:
            return db_const::FS_REFRESH_REQUIRED;
        case RefreshFlag::NotRequired:
            return db_const::FS_REFRESH_NOT_REQUIRED;
        case RefreshFlag::None:
            break;
    }
    return db_const::FS_REFRESH_DEFAULT;
}

RefreshFlag refresh_from_text(std::string_view text) {
    if (text == db_const::FS_REFRESH_DEFAULT) return RefreshFlag::None;
    if (text == db_const::FS_REFRESH_REQUIRED) return RefreshFlag::Required;
    return RefreshFlag::NotRequired;
}

// For Token the text is the token itself, with no mark of its state, so from_text has to infer the
// state from the text.
std::string HeldLock::text() const {
    switch (state) {
        case LockState::Token:
            return token;
        case LockState::Assumed:
            return db_const::LOCK_TOKEN_ASSUMED;
        case LockState::None:
            break;
    }
    return db_const::LOCK_TOKEN_DEFAULT;
}

HeldLock HeldLock::from_text(std::string_view text) {
    // The two fixed texts are tested before the token case, so a server token that is empty or
    // equals the assumed text reads back as None or Assumed.
    if (text == db_const::LOCK_TOKEN_DEFAULT) return none();
    if (text == db_const::LOCK_TOKEN_ASSUMED) return assumed();
    return server_token(std::string(text));
}

}  // namespace tandril::storage
