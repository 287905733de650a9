#pragma once
// DomainSignature: may this web origin, and this URL, be trusted?
//
// Each Brolda domain publishes a statement (its host names and an expiry)
// signed with the service operator's key; the public half is built into the
// agent. The check fetches an origin's statement from the origin's own host,
// verifies it, keeps the verified one in the database's `domains` table and
// answers from there until it fails (expiry, another key revision), when
// the row is deleted and fetched again.
//
// Two questions come from the local web API:
//
//   is_trusted_origin(origin)               every request with an Origin
//                                           header: may fetch and cache.
//   is_statement_host(origin, cfs_url)      the "cfs_url" of an edit: true
//                                           only when that URL's host is a
//                                           host of the statement cached for
//                                           `origin` (its `url` side, see
//                                           `domain_cau_check`); never
//                                           fetches, so it relies on the
//                                           origin check made earlier in the
//                                           same request.
//
// Both are validate() with fixed arguments; a validator that wants one
// std::function can take as_check(). Answers are false for every failure
// and come within the wait (10 s); they throw WorkerShutDown only after
// "exit".
//
// Threads: request threads call validate() concurrently. What the cache
// answers without a change (a valid cached statement, an origin without a
// row when fetching is not allowed, a host whose last fetch timed out or
// was refused a moment ago) is answered on the caller's thread, so it never waits behind
// another origin's fetch. Everything else (a fetch, deleting a stale row)
// runs one at a time on the single "DomainSignature" worker thread, so
// fetches and writes of the cache never overlap. A check that outlives its
// caller's wait is not stopped: it finishes and may still fill the cache; a
// statement request ends after STATEMENT_FETCH_DEADLINE seconds, so none
// holds the worker (or the exit that joins it) longer.
//
// Lifetime: subscribes to the bus's "exit" (shuts the worker down) when
// built and unsubscribes when destroyed; the database and bus must outlive
// it. The destructor waits for a running check.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cloud/http_client/transport_settings.h"
#include "core/os/clock.h"
#include "core/text/json_text.h"
#include "engine/bus.h"
#include "trust/check_worker.h"
#include "trust/domain_settings.h"
#include "trust/signature_const.h"
#include "trust/statement_fetcher.h"
#include "trust/statement_verifier.h"

namespace tandril::storage {
class Database;
}

namespace tandril::trust {

struct DomainSignatureSettings {
    // "domain_cau_check" and "domains" of the configuration.
    DomainSettings domains;
    // Trusted CAs and proxy of the statement requests.
    http::TransportSettings transport;
    // PEM public key that verifies statements (build::kSignatureKeyPem).
    std::string public_key_pem;
    // Where a host publishes its statement; "https://" + host when empty.
    StatementRoot statement_root;
    // Seconds a caller waits for its answer.
    double wait_seconds = DOMAIN_SIGNATURE_TIMEOUT;
    // Seconds a statement request may take as a whole.
    long fetch_deadline = STATEMENT_FETCH_DEADLINE;
};

// validate()'s shape, for callers that take the check as a function.
using DomainCheck =
    std::function<bool(const std::optional<std::string>& origin, const std::string& name,
                       std::optional<bool> cau, bool fetch)>;

class DomainSignature {
  public:
    // Throws std::invalid_argument when the public key does not load.
    DomainSignature(storage::Database& db, Bus& bus, Clock& clock,
                    DomainSignatureSettings settings);
    ~DomainSignature();
    DomainSignature(const DomainSignature&) = delete;
    DomainSignature& operator=(const DomainSignature&) = delete;

    // Whether `name` (a URL) is a host of the verified statement of
    // `origin` (the request's Origin header; when absent, `name` itself
    // names the cached row). `cau`: true when `name` must be the statement's
    // `accessUrl`, false when its `url`, absent when either will do (only
    // enforced when "domain_cau_check" is on). `fetch`: whether an origin
    // without a valid cached statement may be fetched.
    // Runs check_domain() on the worker and waits at most the configured
    // wait; a time-out or failure is logged and answers false (the check is
    // cancelled if it has not started). Throws WorkerShutDown after exit().
    bool validate(const std::optional<std::string>& origin, const std::string& name,
                  std::optional<bool> cau = std::nullopt, bool fetch = true);

    // validate(origin, origin): the cross-origin check of a request.
    bool is_trusted_origin(const std::string& origin) { return validate(origin, origin); }
    // validate(origin, cfs_url, false, false): the edit body's "cfs_url".
    bool is_statement_host(const std::optional<std::string>& origin, const std::string& cfs_url) {
        return validate(origin, cfs_url, false, false);
    }
    // validate() bound to this object (which must outlive the function).
    DomainCheck as_check();

    // The bus's "exit": shuts the worker down without waiting; checks that
    // have not started are cancelled.
    void exit();

    // The check itself, on the calling thread (validate() runs it on the
    // worker; call it directly only where no worker runs alongside, as
    // tests do). `ts`: the Unix time the statement must still be valid at.
    bool check_domain(const std::optional<std::string>& origin, const std::string& name,
                      std::optional<bool> cau, std::int64_t ts, bool fetch);

    bool is_cau_check_enabled() const { return settings_.domains.cau_check; }
    bool is_domain_allowed(const std::optional<std::string>& name) const {
        return settings_.domains.is_domain_allowed(name);
    }

  private:
    // The answer that needs no fetch and no change of the cache, on the
    // caller's thread; nothing when the worker must run the check.
    std::optional<bool> answer_at_once(const std::optional<std::string>& origin,
                                       const std::string& name, std::optional<bool> cau,
                                       std::int64_t ts, bool fetch);
    // Why `origin`'s host is not fetched again yet: its statement request
    // timed out less than TIMED_OUT_HOST_PAUSE seconds ago, or its statement
    // was refused less than REFUSED_HOST_PAUSE seconds ago. Nothing when it
    // may be fetched.
    std::optional<std::string_view> fetch_paused(const std::string& origin);
    void pause_fetches(const std::string& origin, bool timed_out);
    void log_rejected(const std::optional<std::string>& domain_name) const;
    // The answer of a valid cached statement for `domain_name`; nothing when
    // neither of its host names is `domain_name`.
    bool answer_from_subject(const Json& subject, const std::optional<std::string>& domain_name,
                             std::optional<bool> cau) const;
    // The cached subject of `key` when it still verifies; deletes a row that
    // does not. Nothing when there is no valid row.
    std::optional<Json> valid_cached_subject(const std::string& key, std::int64_t ts);
    // Fetches, verifies and stores the statement of `origin`.
    bool fetch_and_store(const std::string& origin, std::int64_t ts);

    storage::Database& db_;
    Bus& bus_;
    Clock& clock_;
    DomainSignatureSettings settings_;
    StatementVerifier verifier_;
    StatementFetcher fetcher_;
    struct Pause {
        double until;  // continuous time
        bool timed_out;
    };
    std::mutex paused_mutex_;
    // Host name -> until when, and why, it is not fetched.
    std::unordered_map<std::string, Pause> paused_hosts_;
    Bus::SubscriptionId exit_subscription_ = 0;
    CheckWorker worker_;  // last: its thread stops before the members it uses go
};

}  // namespace tandril::trust
