/*
 * Visits the CFS user rows one after another, on the calling thread.
 */
#include "diagnostics/account_jobs.h"

#include "cloud/identity.h"
#include "diagnostics/scope.h"
#include "storage/db.h"

namespace tandril::diagnostics {

void for_each_account(storage::Database& db, const BroldaSource& brolda,
                      const std::function<void(cloud::Brolda&)>& visit) {
    for (const storage::UserRow& row : db.get_all_cfs_users()) {
        auto object = brolda(row.username, row.fs_url);
        // Held in a named local so that the scope lasts until visit returns; a URL without a
        // domain gives an empty label.
        auto scope = push_scope(row.username, cloud::get_brolda_domain(row.fs_url).value_or(""),
                                row.details);
        visit(*object);
    }
}

}  // namespace tandril::diagnostics
