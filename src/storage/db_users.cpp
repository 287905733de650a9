// The users (table user): one row per user name and CFS URL, carrying the
// device identity and the encrypted access token. Nothing makes the pair
// unique; every lookup by the pair takes the row with the lowest id.

#include "core/log/log.h"
#include "storage/db.h"
#include "storage/log_tag.h"
#include "storage/store_type.h"

namespace tandril::storage {

namespace {

// The column order is fixed by the indexes in read_user_row, so change both together. Callers
// append their own WHERE clause, starting with a space.
constexpr const char* USER_COLUMNS =
    "SELECT storage_type, username, fs_url, access_token, details, local_user_id FROM user";

// The token alone is read as optional, so a user without one stays distinct from a user whose
// token is empty text.
UserRow read_user_row(const Statement& row) {
    return UserRow{row.text(0),          row.text(1), row.text(2),
                   row.optional_text(3), row.text(4), row.integer(5)};
}

}  // namespace

std::optional<std::int64_t> Database::add_cfs_user(const std::string& username,
                                                   const std::string& cfs_url,
                                                   const std::string& device_id) {
    // Held across the insert and the lookup, so no other holder of the lock can change the table
    // in between. The lookup takes the same lock again on this thread, so database_lock() has to
    // be re-entrant.
    Guard guard(database_lock());
    // No id is given, so there is no key to conflict with and the statement adds a row on every
    // call. The token starts as NULL until update_user_with_device_id fills it.
    Statement(connection_,
              "INSERT OR REPLACE INTO user (storage_type, username, fs_url, access_token, details) "
              "VALUES (?1, ?2, ?3, NULL, ?4)")
        .bind_all(client_const::STORE_TYPE_CFS, username, cfs_url, device_id)
        .run();
    // Finds the id by the pair, not by the last insert: if rows 3 and 7 both hold the pair, the
    // result is 3.
    auto id = get_cfs_local_user_id(username, cfs_url);
    if (!id) {
        log::error("Row not added for user: {} and filestore: {!r}", client_const::CTX_DB, username,
                   cfs_url);
        return std::nullopt;
    }
    log::info("Row inserted for user: {} with row id: {}", client_const::CTX_DB, username, *id);
    return id;
}

// Shared by the lookups by pair. The query must take the user name as ?1 and the URL as ?2 and
// select one column. A missing row, a NULL and an empty text all give nullopt and a warning, so
// callers can't tell them apart.
std::optional<std::string> Database::user_column(const char* sql, const std::string& username,
                                                 const std::string& cfs_url) {
    Guard guard(database_lock());
    Statement query(connection_, sql);
    query.bind_all(username, cfs_url);
    if (query.step() && !query.is_null(0)) {
        std::string value = query.text(0);
        if (!value.empty()) return value;
    }
    log::warn("Column not found for user: {} and filestore: {!r}", client_const::CTX_DB, username,
              cfs_url);
    return std::nullopt;
}

std::optional<std::string> Database::get_uuid(const std::string& username,
                                              const std::string& cfs_url) {
    return user_column(
        "SELECT details FROM user WHERE username = ?1 AND fs_url = ?2 "
        "ORDER BY local_user_id LIMIT 1",
        username, cfs_url);
}

std::optional<std::int64_t> Database::get_cfs_local_user_id(const std::string& username,
                                                            const std::string& cfs_url) {
    // The cast lets the integer key go through user_column, which returns text: id 12 comes back
    // as "12" and is parsed to 12. As an INTEGER PRIMARY KEY it is never NULL or non-numeric, so
    // std::stoll has valid input.
    auto id = user_column(
        "SELECT CAST(local_user_id AS TEXT) FROM user WHERE username = ?1 AND fs_url = ?2 "
        "ORDER BY local_user_id LIMIT 1",
        username, cfs_url);
    if (!id) return std::nullopt;
    return std::stoll(*id);
}

std::optional<UserRow> Database::get_user_details(std::int64_t local_user_id) {
    Guard guard(database_lock());
    Statement query(connection_, std::string(USER_COLUMNS) + " WHERE local_user_id = ?1");
    query.bind_all(local_user_id);
    if (!query.step()) return std::nullopt;
    return read_user_row(query);
}

std::vector<UserRow> Database::get_all_cfs_users(const std::string& storage_type) {
    Guard guard(database_lock());
    Statement query(connection_,
                    std::string(USER_COLUMNS) + " WHERE storage_type = ?1 ORDER BY local_user_id");
    query.bind_all(storage_type);
    std::vector<UserRow> rows;
    while (query.step()) rows.push_back(read_user_row(query));
    return rows;
}

// Several users may share a device identity; the one with the lowest id answers for it. With no
// match the result has all fields null, not an error.
DeviceUser Database::get_user_with_device_id(const std::string& device_id) {
    Guard guard(database_lock());
    Statement query(connection_,
                    "SELECT username, fs_url, access_token FROM user WHERE details = ?1 "
                    "ORDER BY local_user_id LIMIT 1");
    query.bind_all(device_id);
    if (!query.step()) return {};
    return DeviceUser{query.optional_text(0), query.optional_text(1), query.optional_text(2)};
}

void Database::update_user_with_device_id(const std::optional<std::string>& access_token,
                                          const std::string& device_id) {
    Guard guard(database_lock());
    // Writes to all rows with this identity, not just the one get_user_with_device_id picks, so
    // users sharing a device share the token. An unknown identity changes nothing and raises no
    // error.
    Statement(connection_, "UPDATE user SET access_token = ?1 WHERE details = ?2")
        .bind_all(access_token, device_id)
        .run();
}

// Gives "" for an unknown id, so the cookie functions then call the cipher with an empty identity.
// They call this while already holding the lock.
std::string Database::device_id_of(std::int64_t local_user_id) {
    Guard guard(database_lock());
    Statement query(connection_, "SELECT details FROM user WHERE local_user_id = ?1");
    query.bind_all(local_user_id);
    return query.step() ? query.text(0) : std::string();
}

}  // namespace tandril::storage
