#pragma once
// The database layout and the set-up scripts that make and migrate it.

#include "storage/sqlite_handle.h"

namespace tandril::storage {

// Column types stay undeclared except for the keys, so every value keeps the
// storage class it was written with. Foreign keys are declared only; the
// connection never enforces them, so a file row may outlive its user.
inline constexpr const char* CREATE_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS user (
    storage_type, username, fs_url, access_token, details,
    local_user_id INTEGER PRIMARY KEY AUTOINCREMENT);
CREATE TABLE IF NOT EXISTS fsfile (
    local_path, fs_path, mtime, checksum, status, fs_refresh, lock_token,
    local_user_id, local_file_token,
    FOREIGN KEY (local_user_id) REFERENCES user (local_user_id));
CREATE TABLE IF NOT EXISTS domains (
    revision, signature, subject, origin PRIMARY KEY);
CREATE TABLE IF NOT EXISTS cookies (
    cookies,
    local_user_id INTEGER PRIMARY KEY REFERENCES user (local_user_id));
CREATE TABLE IF NOT EXISTS objects (
    value, name, version,
    PRIMARY KEY (name, version));
)sql";

// Changes of the fsfile layout go here; none so far.
inline constexpr const char* ALTER_SCRIPT = "";

// Runs a set-up script. Errors that leave the file usable later (a busy or
// read-only file, a full disk, an I/O or permission error, a statement
// error) are logged and skipped so that start-up goes on; a file that is
// corrupt or not a database throws SqliteError.
void run_setup_script(Connection& connection, const char* script);

}  // namespace tandril::storage
