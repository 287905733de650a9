/*
 * Decides whether a URL's host is named in a signed statement of an origin, with the database as
 * cache. validate() first tries answer_at_once() on the caller's thread; what needs a fetch or a
 * deletion goes to check_domain() on the worker, while the caller waits until a deadline.
 * check_domain() looks in the cache, may fetch, and then reads the stored row again, so a fresh
 * statement passes the same tests as a cached one. Hosts whose fetch failed are paused in a map
 * that caller and worker threads share under paused_mutex_.
 */
#include "trust/domain_signature.h"

#include <cmath>
#include <utility>

#include "core/log/log.h"
#include "core/log/log_tag.h"
#include "storage/db.h"
#include "trust/url_host.h"

namespace tandril::trust {

namespace {

using client_const::CTX_UTIL;

// Whether a JSON value counts as "something" (not null, not an empty text,
// object or list, not false or zero): an empty subject is no subject.
bool has_content(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::string:
        case Json::value_t::object:
        case Json::value_t::array:
            // The library's empty() is false for a string, even for "", so a text needs the second
            // test.
            return !value.empty() &&
                   !(value.is_string() && value.get_ref<const std::string&>().empty());
        case Json::value_t::boolean:
            return value.get<bool>();
        default:
            return value.is_number() && value.get<double>() != 0;
    }
}

// The subject's host name on one side, when it is a non-empty text.
std::optional<std::string> side_of(const Json& subject, const char* member) {
    const auto it = subject.find(member);
    if (it == subject.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

DomainSignature::DomainSignature(storage::Database& db, Bus& bus, Clock& clock,
                                 DomainSignatureSettings settings)
    : db_(db),
      bus_(bus),
      clock_(clock),
      settings_(std::move(settings)),
      verifier_(settings_.public_key_pem),
      fetcher_(settings_.transport, settings_.statement_root, settings_.fetch_deadline),
      worker_(DOMAIN_SIGNATURE_THREAD) {
    exit_subscription_ = bus_.subscribe(channel::EXIT, [this] { exit(); });
}

DomainSignature::~DomainSignature() {
    // Done while the worker still exists, because the handler calls into it; the members are
    // destroyed after this body.
    bus_.unsubscribe(exit_subscription_);
}

bool DomainSignature::validate(const std::optional<std::string>& origin, const std::string& name,
                               std::optional<bool> cau, bool fetch) {
    if (worker_.stopped()) throw WorkerShutDown();
    const auto ts = static_cast<std::int64_t>(std::trunc(clock_.wall() + DOMAIN_SIGNATURE_MARGIN));
    if (const std::optional<bool> answer = answer_at_once(origin, name, cau, ts, fetch))
        return *answer;
    // Set before queueing, so time spent behind other checks counts: with a wait of 10 s and 7 s
    // in the queue, 3 s remain for this check.
    const double deadline = clock_.continuous() + settings_.wait_seconds;
    // The arguments are captured by value because the check may outlive this call. submit() stands
    // outside the try block, so a shutdown just after the test above still reaches the caller as
    // WorkerShutDown.
    auto pending = worker_.submit([this, origin, name, cau, ts, fetch] {
        return check_domain(origin, name, cau, ts, fetch);
    });
    try {
        if (!pending->wait_until(clock_, deadline)) {
            throw std::runtime_error("no answer within the wait");
        }
        return pending->get();
    } catch (const std::exception& e) {
        log::error("Domain validation error: {}", CTX_UTIL, e.what());
    } catch (...) {
        log::error("Domain validation error: {}", CTX_UTIL, log::describe_current_exception());
    }
    // A check that is already running finishes on its own and may still
    // fill the cache for the next request.
    pending->cancel();
    return false;
}

DomainCheck DomainSignature::as_check() {
    return
        [this](const std::optional<std::string>& origin, const std::string& name,
               std::optional<bool> cau, bool fetch) { return validate(origin, name, cau, fetch); };
}

void DomainSignature::exit() {
    worker_.shutdown();
}

// Nothing means that the worker must decide. A row that verifies gives the answer even while its
// host is paused. Otherwise a pause refuses at once if a fetch was allowed. With fetch false, no
// row gives false here, while a failing row still goes to the worker, because it has to be
// deleted.
std::optional<bool> DomainSignature::answer_at_once(const std::optional<std::string>& origin,
                                                    const std::string& name,
                                                    std::optional<bool> cau, std::int64_t ts,
                                                    bool fetch) {
    const std::optional<std::string> domain_name = url_host_name(name);
    const std::optional<storage::DomainRow> row = db_.get_domain(origin.value_or(name));
    if (row) {
        // A first, quiet look: a row that fails it goes to the worker,
        // which checks it again (with the log lines) and deletes it.
        const Json subject = Json::parse(row->subject, nullptr, false);
        try {
            if (row->revision == BROLDA_PUBLIC_KEY_REVISION && !subject.is_discarded() &&
                has_content(subject) &&
                verifier_.check_signature(row->signature, subject, ts, /*log_refusals=*/false))
                return answer_from_subject(subject, domain_name, cau);
        } catch (const StatementError&) {
            // Judged (and logged) on the worker.
        }
    }
    const bool may_fetch = origin && fetch;
    if (may_fetch) {
        if (const auto why = fetch_paused(*origin)) {
            log::info("Domain signature of {!r} is not fetched again yet: {}", CTX_UTIL, *origin,
                      *why);
            log_rejected(domain_name);
            return false;
        }
    }
    if (row || may_fetch) return std::nullopt;
    log_rejected(domain_name);
    return false;
}

// Pauses are kept per host, so origins with the same host share one, and origins without a host
// share the entry of the empty text. A pause is over when the clock reaches its end, and the entry
// is then erased. The returned texts are literals and stay valid after the lock is released.
std::optional<std::string_view> DomainSignature::fetch_paused(const std::string& origin) {
    const std::string host = url_host_name(origin).value_or("");
    std::lock_guard lock(paused_mutex_);
    const auto it = paused_hosts_.find(host);
    if (it == paused_hosts_.end()) return std::nullopt;
    if (clock_.continuous() < it->second.until) {
        return it->second.timed_out ? "its last request timed out"
                                    : "its last statement was refused";
    }
    paused_hosts_.erase(it);
    return std::nullopt;
}

void DomainSignature::pause_fetches(const std::string& origin, bool timed_out) {
    const std::string host = url_host_name(origin).value_or("");
    const double now = clock_.continuous();
    std::lock_guard lock(paused_mutex_);
    // Ended pauses go first, so that they do not count towards the bound.
    std::erase_if(paused_hosts_, [now](const auto& entry) { return entry.second.until <= now; });
    // A page can name any number of hosts; the bound keeps the memory small.
    if (paused_hosts_.size() >= TIMED_OUT_HOSTS_MAX) paused_hosts_.clear();
    paused_hosts_[host] =
        Pause{now + (timed_out ? TIMED_OUT_HOST_PAUSE : REFUSED_HOST_PAUSE), timed_out};
}

void DomainSignature::log_rejected(const std::optional<std::string>& domain_name) const {
    log::error("Rejecting untrusted domain: {!r}", CTX_UTIL,
               domain_name ? FormatValue(*domain_name) : FormatValue(nullptr));
}

bool DomainSignature::check_domain(const std::optional<std::string>& origin,
                                   const std::string& name, std::optional<bool> cau,
                                   std::int64_t ts, bool fetch) {
    const std::optional<std::string> domain_name = url_host_name(name);
    if (auto subject = valid_cached_subject(origin.value_or(name), ts)) {
        return answer_from_subject(*subject, domain_name, cau);
    }
    // Checks of the same host queued behind one that timed out or was
    // refused do not each fetch again.
    if (origin && fetch && !fetch_paused(*origin) && fetch_and_store(*origin, ts)) {
        if (!check_domain(origin, name, cau, ts, false)) return false;
        log::info("Accepting {} as a legitimate Brolda domain", CTX_UTIL, name);
        return true;
    }
    log_rejected(domain_name);
    return false;
}

std::optional<Json> DomainSignature::valid_cached_subject(const std::string& key, std::int64_t ts) {
    const std::optional<storage::DomainRow> row = db_.get_domain(key);
    if (!row) return std::nullopt;
    // Parsing without exceptions turns damaged text into a discarded value, which makes the row
    // unreadable and so deletes it.
    const Json subject = Json::parse(row->subject, nullptr, false);
    const bool readable = !subject.is_discarded() && has_content(subject);
    if (row->revision == BROLDA_PUBLIC_KEY_REVISION && readable &&
        verifier_.check_signature(row->signature, subject, ts)) {
        return subject;
    }
    db_.delete_domain(row->origin);
    return std::nullopt;
}

bool DomainSignature::answer_from_subject(const Json& subject,
                                          const std::optional<std::string>& domain_name,
                                          std::optional<bool> cau) const {
    const std::pair<const char*, bool> sides[] = {{"url", false}, {"accessUrl", true}};
    for (const auto& [member, is_access] : sides) {
        const std::optional<std::string> host = side_of(subject, member);
        // A side is non-empty text here, so an absent domain_name matches neither.
        if (!host || host != domain_name) continue;
        // With cau false, a name found under accessUrl is refused as "forbidden"; with cau true,
        // one found under url is refused as "required". An absent cau accepts either side.
        if (is_cau_check_enabled() && cau && *cau != is_access) {
            log::warn("Domain signature CAU is {}", CTX_UTIL, *cau ? "required" : "forbidden");
            return false;
        }
        if (!is_domain_allowed(domain_name)) {
            log::warn("Domain signature name is not on allowed list", CTX_UTIL);
            return false;
        }
        return true;
    }
    return false;
}

bool DomainSignature::fetch_and_store(const std::string& origin, std::int64_t ts) {
    bool timed_out = false;
    const std::optional<FetchedStatement> fetched = fetcher_.fetch_signatures(origin, &timed_out);
    if (!fetched || fetched->signature.empty() || !has_content(fetched->subject) ||
        !verifier_.check_signature(fetched->signature, fetched->subject, ts)) {
        pause_fetches(origin, timed_out);
        return false;
    }
    // Reached only after the signature was verified. The row is stored under the origin as given,
    // the key that valid_cached_subject() looks up, and its JSON text is verified again when read.
    db_.add_domain(BROLDA_PUBLIC_KEY_REVISION, fetched->signature, python_json(fetched->subject),
                   origin);
    return true;
}

}  // namespace tandril::trust
