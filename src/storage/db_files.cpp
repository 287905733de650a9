// The files under edit (table fsfile).

#include <stdexcept>

#include "storage/db.h"
#include "storage/db_const.h"

namespace tandril::storage {

namespace {

// Keeps the rows for files under edit and tells whether a remote file is locked. Adding and
// updating first pass through complete, which fills unset fields, and only then take the database
// lock for their one statement. Reads get their SQL from select_files and are decoded by
// read_file_row, which picks columns by position, so this list and that function must change
// together.
constexpr const char* FILE_COLUMNS =
    "local_path, fs_path, mtime, checksum, status, fs_refresh, lock_token, local_user_id, "
    "local_file_token";

std::string select_files(const char* where) {
    // The clause is appended as it stands, so it must begin with a space; it may also be just an
    // ORDER BY.
    return std::string("SELECT ") + FILE_COLUMNS + " FROM fsfile" + where;
}

FileRow read_file_row(const Statement& row) {
    return FileRow{row.text(0),
                   row.text(1),
                   row.integer(2),
                   row.text(3),
                   status_from_text(row.text(4)),
                   refresh_from_text(row.text(5)),
                   HeldLock::from_text(row.text(6)),
                   row.integer(7),
                   static_cast<std::uint32_t>(row.integer(8))};
}

}  // namespace

// Reads the local file for the missing facts; runs before the lock is taken
// so that a slow disk never holds up other database users.
FileFields Database::complete(const std::string& local_path, const FileFields& fields) const {
    FileFields full = fields;
    // A caller that gives both mtime and checksum needs no file access and no configured
    // callbacks.
    if (!full.mtime || !full.checksum) {
        FileFacts facts;
        {
            Guard guard(database_lock());
            // Works on a copy, so set_file_facts can replace the callbacks while these run outside
            // the lock.
            facts = facts_;
        }
        if (!facts.mtime || !facts.checksum) {
            throw std::logic_error("database file facts are not set up");
        }
        // Values from the caller win: with only the checksum given, just the mtime is read from
        // the file.
        if (!full.mtime) full.mtime = facts.mtime(local_path);
        if (!full.checksum) full.checksum = facts.checksum(local_path);
    }
    if (!full.status) full.status = FileStatus::Default;
    if (!full.refresh) full.refresh = RefreshFlag::None;
    if (!full.lock) full.lock = HeldLock::none();
    return full;
}

std::uint32_t Database::add_file(const std::string& local_path, const std::string& cfs_path,
                                 std::int64_t local_user_id, const FileFields& fields) {
    FileFields full = complete(local_path, fields);
    Guard guard(database_lock());
    // Drawn under the lock because the generator is shared and changes state with each number.
    std::uint32_t token = token_generator_();
    // No column names are given, so the nine values must follow the column order of the table
    // itself.
    Statement(connection_, "INSERT INTO fsfile VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .bind_all(local_path, cfs_path, full.mtime, full.checksum, status_text(*full.status),
                  refresh_text(*full.refresh), full.lock->text(), local_user_id, token)
        .run();
    return token;
}

std::optional<FileRow> Database::get_file(const std::string& local_path,
                                          std::int64_t local_user_id) {
    Guard guard(database_lock());
    // If several rows match, the one with the lowest row id is returned.
    Statement query(connection_,
                    select_files(" WHERE local_path = ?1 AND local_user_id = ?2 ORDER BY rowid"));
    query.bind_all(local_path, local_user_id);
    if (!query.step()) return std::nullopt;
    return read_file_row(query);
}

void Database::update_file(const std::string& local_path, const std::string& cfs_path,
                           std::int64_t local_user_id, const FileFields& fields) {
    // Unset fields are not taken from the stored row: an update without a status writes Default,
    // and one without a lock clears the stored token.
    FileFields full = complete(local_path, fields);
    Guard guard(database_lock());
    // ?1 and ?8 both select the row and are written back unchanged, so an update cannot rename a
    // file or move it to another user. local_file_token is left out and keeps the value from
    // add_file. When no row matches, nothing changes and no error is raised.
    Statement(connection_,
              "UPDATE fsfile SET local_path = ?1, fs_path = ?2, mtime = ?3, checksum = ?4, "
              "status = ?5, fs_refresh = ?6, lock_token = ?7, local_user_id = ?8 "
              "WHERE local_path = ?1 AND local_user_id = ?8")
        .bind_all(local_path, cfs_path, full.mtime, full.checksum, status_text(*full.status),
                  refresh_text(*full.refresh), full.lock->text(), local_user_id)
        .run();
}

void Database::delete_file(const std::string& local_path, std::int64_t local_user_id) {
    Guard guard(database_lock());
    // Removes every row of the pair; having none is not an error.
    Statement(connection_, "DELETE FROM fsfile WHERE local_path = ?1 AND local_user_id = ?2")
        .bind_all(local_path, local_user_id)
        .run();
}

std::vector<FileRow> Database::get_all_files() {
    Guard guard(database_lock());
    Statement query(connection_, select_files(" ORDER BY rowid"));
    std::vector<FileRow> rows;
    while (query.step()) rows.push_back(read_file_row(query));
    return rows;
}

// Compared here rather than in SQL so that the rule is plain, case-sensitive
// text equality whatever collation the columns carry.
bool Database::is_file_busy(const std::string& cfs_url, const std::string& cfs_path) {
    Guard guard(database_lock());
    // The user is not a filter, so a lock held under any account on that server counts. The inner
    // join drops files whose user row is gone.
    Statement query(connection_,
                    "SELECT user.fs_url, fsfile.fs_path FROM fsfile "
                    "JOIN user ON fsfile.local_user_id = user.local_user_id "
                    "WHERE fsfile.status IN (?1, ?2)");
    query.bind_all(status_text(FileStatus::Locked), status_text(FileStatus::LockedAndUploaded));
    while (query.step()) {
        // Nulls are ruled out first, so a null column cannot match even an empty argument.
        if (!query.is_null(0) && !query.is_null(1) && query.text(0) == cfs_url &&
            query.text(1) == cfs_path) {
            return true;
        }
    }
    return false;
}

}  // namespace tandril::storage
