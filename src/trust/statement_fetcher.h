#pragma once
// Fetches a domain's signed statement from the domain itself:
//   GET https://HOST/rest/public/1.0/workgroup/signature?revision=1
// where HOST is the host name of the web origin (its port is dropped: a
// domain publishes its statement on the default HTTPS port).
//
// Housekeeping call: every failure is logged and answered with nothing.

#include <functional>
#include <optional>
#include <string>

#include "cloud/http_client/client.h"
#include "core/text/json_text.h"
#include "trust/signature_const.h"

namespace tandril::trust {

struct FetchedStatement {
    std::string signature;  // Base64, exactly as received
    Json subject;           // members in arrival order
};

// "https://" + host: the root below which a host publishes its statement.
// Tests reach a server on another port through their own function.
using StatementRoot = std::function<std::string(const std::string& host)>;
std::string default_statement_root(const std::string& host);

class StatementFetcher {
  public:
    // `deadline`: the seconds a request may take as a whole.
    StatementFetcher(http::TransportSettings transport, StatementRoot root,
                     long deadline = STATEMENT_FETCH_DEADLINE);

    // The `signature` and `subject` members of the origin's statement;
    // nothing when it cannot be fetched, the answer is not 200 or not JSON,
    // or lacks a member. The request ends after STATEMENT_FETCH_DEADLINE
    // seconds and takes at most STATEMENT_MAX_BYTES of body; `timed_out`,
    // when given, tells whether it ended for lack of time.
    std::optional<FetchedStatement> fetch_signatures(const std::string& origin,
                                                     bool* timed_out = nullptr);

  private:
    http::HTTPClient client_;
    StatementRoot root_;
    long deadline_;
};

}  // namespace tandril::trust
