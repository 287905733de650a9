#include "storage/db.h"

#include <sqlite3.h>

#include <utility>

#include "core/config/folders.h"
#include "core/config/version.h"
#include "core/files/file_bytes.h"
#include "storage/db_schema.h"

namespace tandril::storage {

namespace {

// The file holds access tokens and cookies: create it readable by the user
// alone before SQLite opens it (SQLite gives its journal files the mode of
// the database file). A file that exists keeps its mode.
const std::filesystem::path& create_private(const std::filesystem::path& path) {
    try {
        create_private_file(path);
    } catch (const std::filesystem::filesystem_error& e) {
        throw SqliteError(SQLITE_CANTOPEN, e.code().message() + ": " + path.string());
    }
    return path;
}

}  // namespace

std::recursive_mutex& database_lock() {
    static std::recursive_mutex lock;
    return lock;
}

Database::Database(const std::filesystem::path& path, std::string version)
    : connection_(create_private(path)),
      version_(std::move(version)),
      cipher_(std::make_shared<IdentityCipher>()),
      token_generator_(std::random_device{}()) {
    // Opening reads nothing; the first read finds a corrupt file or one
    // that is not a database, and that must reach start-up.
    Statement probe(connection_, "SELECT count(*) FROM sqlite_master");
    probe.run();
}

void Database::set_file_facts(FileFacts facts) {
    Guard guard(database_lock());
    facts_ = std::move(facts);
}

void Database::set_value_cipher(std::shared_ptr<ValueCipher> cipher) {
    Guard guard(database_lock());
    cipher_ = cipher ? std::move(cipher) : std::make_shared<IdentityCipher>();
}

void Database::create() {
    Guard guard(database_lock());
    run_setup_script(connection_, CREATE_SCRIPT);
}

void Database::alter() {
    Guard guard(database_lock());
    run_setup_script(connection_, ALTER_SCRIPT);
}

void Database::delete_objects() {
    Guard guard(database_lock());
    Statement(connection_, "DELETE FROM objects WHERE version IS NOT ?1").bind_all(version_).run();
}

Database& database() {
    static Database instance(get_db_path(), meta::VERSION);
    return instance;
}

}  // namespace tandril::storage
