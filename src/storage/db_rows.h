#pragma once
// The records the database hands out; fields follow the column order of
// their tables.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/file_state.h"

namespace tandril::storage {

struct UserRow {
    std::string storage_type;
    std::string username;
    std::string fs_url;
    std::optional<std::string> access_token;  // null until a token is stored
    std::string details;                      // the device identity
    std::int64_t local_user_id = 0;
};

struct FileRow {
    std::string local_path;
    std::string cfs_path;
    std::int64_t mtime = 0;
    std::string checksum;
    FileStatus status = FileStatus::Default;
    RefreshFlag refresh = RefreshFlag::None;
    HeldLock lock;
    std::int64_t local_user_id = 0;
    std::uint32_t local_file_token = 0;
};

struct DomainRow {
    std::int64_t revision = 0;
    std::string signature;
    std::string subject;
    std::string origin;
};

// The owner of a device identity; all three are null when none has it.
struct DeviceUser {
    std::optional<std::string> username;
    std::optional<std::string> fs_url;
    std::optional<std::string> access_token;
};

// Optional columns of add_file/update_file. An absent mtime or checksum is
// read from the local file; an absent status, refresh flag or lock is the
// default (stored as "").
struct FileFields {
    std::optional<std::int64_t> mtime = std::nullopt;
    std::optional<std::string> checksum = std::nullopt;
    std::optional<FileStatus> status = std::nullopt;
    std::optional<RefreshFlag> refresh = std::nullopt;
    std::optional<HeldLock> lock = std::nullopt;
};

}  // namespace tandril::storage
