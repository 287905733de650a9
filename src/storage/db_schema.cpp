/*
 * Runs a set-up script on a connection and sorts a SqliteError by its code: listed codes end as a
 * logged warning, others are rethrown to the caller.
 */
#include "storage/db_schema.h"

#include <sqlite3.h>

#include <array>

#include "core/log/log.h"
#include "storage/log_tag.h"

namespace tandril::storage {

namespace {

bool skippable(int code) {
    // Matching is exact and these are primary codes, so an extended code such as SQLITE_IOERR_READ
    // counts as not skippable.
    static constexpr std::array codes = {SQLITE_ERROR,    SQLITE_BUSY,     SQLITE_LOCKED,
                                         SQLITE_READONLY, SQLITE_FULL,     SQLITE_IOERR,
                                         SQLITE_PERM,     SQLITE_INTERRUPT};
    for (int skip : codes) {
        if (code == skip) return true;
    }
    return false;
}

}  // namespace

void run_setup_script(Connection& connection, const char* script) {
    try {
        connection.execute_script(script);
    } catch (const SqliteError& e) {
        if (!skippable(e.code())) throw;
        log::warn("Database set-up skipped an error: {}", client_const::CTX_DB, e.what());
    }
}

}  // namespace tandril::storage
