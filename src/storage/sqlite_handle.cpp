/*
 * Turns SQLite's C calls into owning objects that throw. A Connection opens the database and a
 * Statement prepares SQL on it; parameters are bound first, then step() moves through the rows and
 * the column readers look at the current one. Failing result codes become SqliteError. No method
 * resets a statement, so binding again after the first step() is refused as misuse.
 */
#include "storage/sqlite_handle.h"

#include <sqlite3.h>

namespace tandril::storage {

namespace {
// How long a statement waits for a lock held by another process (a second
// agent or a tool reading the file) before it reports the database busy.
constexpr int BUSY_TIMEOUT_MS = 5000;
}  // namespace

// Extended codes carry the primary one in their low byte: 517 (SQLITE_BUSY_SNAPSHOT) is 0x205 and
// becomes 5, SQLITE_BUSY.
SqliteError::SqliteError(int code, const std::string& message)
    : std::runtime_error(message), code_(code & 0xff) {}

void check(sqlite3* db, int code) {
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(code, message);
}

void Connection::Close::operator()(sqlite3* db) const {
    // With statements still open, the v2 close puts off freeing the connection until the last of
    // them is finalized, so a Statement may be destroyed after its Connection.
    sqlite3_close_v2(db);
}

Connection::Connection(const std::filesystem::path& path) {
    sqlite3* raw_db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    int code = sqlite3_open_v2(path.string().c_str(), &raw_db, flags, nullptr);
    db_.reset(raw_db);  // closed on every path, even when the open failed
    if (code != SQLITE_OK) {
        throw SqliteError(code, raw_db ? sqlite3_errmsg(raw_db) : sqlite3_errstr(code));
    }
    sqlite3_extended_result_codes(raw_db, 0);
    sqlite3_busy_timeout(raw_db, BUSY_TIMEOUT_MS);
}

void Connection::execute_script(const char* sql) {
    char* message = nullptr;
    int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
    // SQLite allocates the message, so it gets an owner before the throw below. Earlier statements
    // of a failed script stay in effect unless the script opened a transaction.
    std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, &sqlite3_free);
    if (code != SQLITE_OK) {
        throw SqliteError(code, message ? message : sqlite3_errstr(code));
    }
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_.get());
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_.get());
}

void Statement::Finalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

Statement::Statement(Connection& connection, std::string_view sql) : db_(connection.raw()) {
    sqlite3_stmt* raw_statement = nullptr;
    int code =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw_statement, nullptr);
    statement_.reset(raw_statement);
    check(db_, code);
}

void Statement::bind(int index, std::int64_t value) {
    check(db_, sqlite3_bind_int64(statement_.get(), index, value));
}

void Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string need
    // not live until step(). A null data pointer binds null, not empty text.
    check(db_, sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, Blob value) {
    check(db_, sqlite3_bind_blob64(statement_.get(), index, value.bytes.data(), value.bytes.size(),
                                   SQLITE_TRANSIENT));
}

void Statement::bind(int index, std::nullopt_t) {
    check(db_, sqlite3_bind_null(statement_.get(), index));
}

bool Statement::step() {
    int code = sqlite3_step(statement_.get());
    check(db_, code);
    return code == SQLITE_ROW;
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

std::string Statement::text(int column) const {
    // The blob accessor returns the bytes of text and blob values alike, and
    // the length must be read after it.
    const void* bytes = sqlite3_column_blob(statement_.get(), column);
    int size = sqlite3_column_bytes(statement_.get(), column);
    // A zero-length blob also comes back as a null pointer, so it and null both give an empty
    // string.
    if (!bytes || size <= 0) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::optional_text(int column) const {
    // The type is asked first because it is undefined once reading the column has converted its
    // value.
    if (is_null(column)) return std::nullopt;
    return text(column);
}

}  // namespace tandril::storage
