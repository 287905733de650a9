#pragma once
// The agent's local database: one SQLite file ("brolda_edit.db" in the
// configuration folder) holding the files under edit, the users with their
// device identity and encrypted access token, the cached domain signatures,
// the browser cookies per user, and small values that belong to one program
// version. Every other part reaches the file only through these operations.
//
// One connection in autocommit mode: every statement commits by itself and
// no operation spans a transaction. Every operation holds the one
// process-wide re-entrant database lock (database_lock()) while it runs its
// statement and reads the result, so any thread may call any operation, and
// an operation may call another. SQLite errors (SqliteError) reach the
// caller, except where create()/alter() say otherwise.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/db_hooks.h"
#include "storage/db_rows.h"
#include "storage/sqlite_handle.h"
#include "storage/store_type.h"

namespace tandril::storage {

// The process-wide database lock.
std::recursive_mutex& database_lock();

class Database {
  public:
    // Opens (creating, mode 0600) the file at `path`. `version` scopes the
    // objects table: the running program's three-number version.
    // Throws SqliteError when the file cannot be opened or is corrupt or not
    // a database.
    Database(const std::filesystem::path& path, std::string version);

    void set_file_facts(FileFacts facts);
    void set_value_cipher(std::shared_ptr<ValueCipher> cipher);

    // Set-up, run by start-up in this order before anything else reads.
    void create();          // the five tables, each only when missing
    void alter();           // migrations of the fsfile layout (none yet)
    void delete_objects();  // objects of every other program version

    // Files under edit, named by (local_path, local_user_id).
    std::uint32_t add_file(const std::string& local_path, const std::string& cfs_path,
                           std::int64_t local_user_id, const FileFields& fields = {});
    std::optional<FileRow> get_file(const std::string& local_path, std::int64_t local_user_id);
    void update_file(const std::string& local_path, const std::string& cfs_path,
                     std::int64_t local_user_id, const FileFields& fields = {});
    void delete_file(const std::string& local_path, std::int64_t local_user_id);
    std::vector<FileRow> get_all_files();
    bool is_file_busy(const std::string& cfs_url, const std::string& cfs_path);

    // Users, named by (username, cfs_url); the lowest row id wins.
    std::optional<std::int64_t> add_cfs_user(const std::string& username,
                                             const std::string& cfs_url,
                                             const std::string& device_id);
    std::optional<std::string> get_uuid(const std::string& username, const std::string& cfs_url);
    std::optional<std::int64_t> get_cfs_local_user_id(const std::string& username,
                                                      const std::string& cfs_url);
    std::optional<UserRow> get_user_details(std::int64_t local_user_id);
    std::vector<UserRow> get_all_cfs_users(
        const std::string& storage_type = client_const::STORE_TYPE_CFS);
    DeviceUser get_user_with_device_id(const std::string& device_id);
    void update_user_with_device_id(const std::optional<std::string>& access_token,
                                    const std::string& device_id);

    // Cached domain signatures.
    std::optional<DomainRow> get_domain(const std::string& origin);
    void add_domain(std::int64_t revision, const std::string& signature, const std::string& subject,
                    const std::string& origin);
    void delete_domain(const std::string& origin);

    // The latest cookies (JSON object text) of a user, through the value
    // cipher, which runs outside the database lock (it may wait on the
    // credential store); callers do not hold the lock around these.
    std::optional<std::string> get_cookies(std::int64_t local_user_id);
    void set_cookies(std::int64_t local_user_id, const std::string& cookies);
    // Rewrites cookies an older version stored in plain form through the
    // cipher; returns how many rows it converted.
    int encrypt_plain_cookies();

    // Values of the running version only.
    std::optional<std::string> get_object(const std::string& name);
    void set_object(const std::string& name, const std::string& value);

    const std::string& version() const { return version_; }

  private:
    using Guard = std::lock_guard<std::recursive_mutex>;
    // A user column of the pair, null (with a warning) when missing or empty.
    std::optional<std::string> user_column(const char* sql, const std::string& username,
                                           const std::string& cfs_url);
    std::string device_id_of(std::int64_t local_user_id);
    FileFields complete(const std::string& local_path, const FileFields& fields) const;

    Connection connection_;
    std::string version_;
    FileFacts facts_;
    std::shared_ptr<ValueCipher> cipher_;
    std::mt19937 token_generator_;
};

// The agent's database at get_db_path() for the running version, opened on
// first use and kept for the whole process. Throws SqliteError (and retries
// on the next call) when the file cannot be opened.
Database& database();

}  // namespace tandril::storage
