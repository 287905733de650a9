#pragma once
// What the two periodic account jobs share: the CFS accounts of the user
// table, each with its file server object, walked inside an error-report
// scope for that account.
//
// The jobs live beside the error reporter rather than with the file server
// API: the settings job feeds the reporter's sample rate and both open its
// scopes, and the API's layer sits below the reporter's.

#include <functional>
#include <memory>
#include <string>

#include "cloud/cfs.h"
#include "storage/db_rows.h"

namespace tandril::storage {
class Database;
}

namespace tandril::diagnostics {

// The file server object of (user name, CFS URL); start-up passes the
// process-wide cache's.
using BroldaSource =
    std::function<std::shared_ptr<cloud::Brolda>(const std::string&, const std::string&)>;

// Calls `visit` for every CFS account of `db`, in table order, inside a
// scope for (user name, domain label of the CFS URL, device identity).
void for_each_account(storage::Database& db, const BroldaSource& brolda,
                      const std::function<void(cloud::Brolda&)>& visit);

}  // namespace tandril::diagnostics
