#pragma once
// Owning wrappers for a SQLite connection and its prepared statements. Values
// always travel as bound parameters, never inside the SQL text, so no user
// name, path or cookie can change what a statement does. SQLite's own types
// stay inside this wrapper and the database files that use it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tandril::storage {

// A failure that SQLite reported: its result code (extended codes reduced to
// the primary one) and message.
class SqliteError : public std::runtime_error {
  public:
    SqliteError(int code, const std::string& message);
    int code() const { return code_; }

  private:
    int code_;
};

// Bytes stored with the blob storage class (text binds keep the text class).
struct Blob {
    std::string_view bytes;
};

class Connection;

class Statement {
  public:
    Statement(Connection& connection, std::string_view sql);

    // Binds the parameters ?1, ?2, ... in order; std::nullopt binds null.
    template <typename... A>
    Statement& bind_all(const A&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }
    void bind(int index, std::int64_t value);
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, std::uint32_t value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, std::string_view value);
    void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bind(int index, const char* value) { bind(index, std::string_view(value)); }
    void bind(int index, Blob value);
    void bind(int index, std::nullopt_t);
    template <typename T>
    void bind(int index, const std::optional<T>& value) {
        if (value) {
            bind(index, *value);
        } else {
            bind(index, std::nullopt);
        }
    }

    // Advances to the next row: true when one is there, false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    // Text (or blob bytes) of the column; empty for null.
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;

  private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

class Connection {
  public:
    // Opens (creating when missing) the database file for reading and
    // writing, usable from any thread. Throws SqliteError.
    explicit Connection(const std::filesystem::path& path);

    // Runs a fixed script of several statements (no values); throws SqliteError.
    void execute_script(const char* sql);
    // Row id of the last insert on this connection.
    std::int64_t last_insert_rowid() const;
    // Rows changed by the last finished insert, update or delete on this
    // connection.
    std::int64_t changes() const;
    sqlite3* raw() const { return db_.get(); }

  private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Close> db_;
};

// Throws SqliteError for a result code other than OK, ROW and DONE.
void check(sqlite3* db, int code);

}  // namespace tandril::storage
