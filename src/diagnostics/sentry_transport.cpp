/*
 * Captured events and envelopes land in one bounded queue; a later delivery pass takes them out
 * one at a time, asks the throttle about each and posts what may go. Events travel as JSON to the
 * store endpoint, envelopes to the envelope endpoint without their held-back items. Each answer
 * feeds the rate limits that the next item is checked against. Items dropped for overflow,
 * throttling or a failed request become counts, which a pass can turn into a client report queued
 * behind the waiting items.
 */
#include "diagnostics/sentry_transport.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "cloud/http_client/exceptions.h"
#include "cloud/http_client/retry.h"
#include "core/config/version.h"
#include "core/log/log.h"

namespace tandril::diagnostics {

// Invalid UTF-8 in the event becomes the replacement character; with the default handler dump
// would throw and the event would be lost.
std::string PayloadWrapper::serialize() const {
    return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// options_ must stay the first member: the parameter is moved from at once, and dsn_ and http_
// then read the stored copy. An unusable name throws here, before the client is built.
KVSentryTransport::KVSentryTransport(TransportOptions options, Clock& clock, InternalLog internal)
    : options_(std::move(options)),
      dsn_(Dsn::parse(options_.dsn)),
      clock_(clock),
      internal_(std::move(internal)),
      http_(options_.http, nullptr, options_.limits) {}

void KVSentryTransport::internal(int level, const std::string& message) const {
    if (!internal_) return;
    try {
        internal_(level, message);
    } catch (...) {
        // Diagnostics of the diagnostics: nowhere left to tell.
    }
}

// The internal-error guard: a failure inside capture, counting, flushing or
// a pass goes to the internal channel and never reaches the caller, who is
// busy reporting an error of its own.
template <typename F>
void KVSentryTransport::guarded(const char* what, F&& body) const {
    try {
        body();
    } catch (const std::exception& e) {
        internal(log::ERROR_LEVEL,
                 std::string("Internal error in sentry transport (") + what + "): " + e.what());
    } catch (...) {
        internal(log::ERROR_LEVEL, std::string("Internal error in sentry transport (") + what +
                                       "): unknown exception");
    }
}

void KVSentryTransport::enqueue(QueueItem item) {
    std::lock_guard lock(mutex_);
    // With room for two and A, B waiting, a new C pushes out A. A limit of 0 still admits one
    // item, because the loop stops at an empty queue. The loss is counted with mutex_ held, so
    // count_lost locks it a second time, which the recursive mutex allows.
    while (!queue_.empty() && queue_.size() >= options_.transport_queue_size) {
        QueueItem oldest = std::move(queue_.front());
        queue_.pop_front();
        record_lost_event(LOST_QUEUE_OVERFLOW, std::nullopt, &oldest);
    }
    queue_.push_back(std::move(item));
}

void KVSentryTransport::capture_event(Json event) {
    guarded("capture_event", [&] { enqueue(PayloadWrapper{std::move(event)}); });
}

void KVSentryTransport::capture_envelope(Envelope envelope) {
    guarded("capture_envelope", [&] { enqueue(std::move(envelope)); });
}

void KVSentryTransport::count_lost(const std::string& reason, const std::string& category) {
    std::lock_guard lock(mutex_);
    ++lost_[{category, reason}];
}

void KVSentryTransport::record_lost_event(const std::string& reason,
                                          const std::optional<std::string>& category,
                                          const QueueItem* item) {
    guarded("record_lost_event", [&] {
        if (item) {
            if (std::holds_alternative<PayloadWrapper>(*item)) {
                count_lost(reason, CATEGORY_ERROR);
            } else {
                for (const auto& part : std::get<Envelope>(*item).items)
                    count_lost(reason, part.data_category());
            }
            return;
        }
        // Thrown inside the guard, so a call with neither item nor category is reported to the
        // internal channel and counts nothing.
        if (!category) throw std::logic_error("data category not provided");
        count_lost(reason, *category);
    });
}

// A timeout of 0 only asks whether the queue is empty. Waiting releases one level of mutex_, so a
// caller that already held it would keep the delivery pass out until the deadline. The answer
// covers the queue alone: items that were dropped count as gone too.
bool KVSentryTransport::flush(double timeout,
                              const std::function<void(std::size_t, double)>& callback) {
    bool empty = false;
    guarded("flush", [&] {
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        while (timeout != 0 && !queue_.empty()) {
            const double deadline = clock_.continuous() + timeout;
            if (!clock_.wait_until(queue_empty_, lock, deadline,
                                   [this] { return queue_.empty(); })) {
                // Runs with mutex_ held: the callback may call queued() from this thread, but
                // captures by other threads wait until it returns.
                if (callback) callback(queue_.size(), timeout);
                break;
            }
        }
        empty = queue_.empty();
    });
    return empty;
}

std::size_t KVSentryTransport::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::vector<QueueItem> KVSentryTransport::queued_items() const {
    std::lock_guard lock(mutex_);
    return {queue_.begin(), queue_.end()};
}

LostEvents KVSentryTransport::lost_events() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

void KVSentryTransport::queue_client_report() {
    std::lock_guard lock(mutex_);
    if (!options_.send_client_reports || lost_.empty()) return;
    Json discarded = Json::array();
    for (const auto& [key, quantity] : lost_) {
        discarded.push_back(
            {{"reason", key.second}, {"category", key.first}, {"quantity", quantity}});
    }
    // Cleared before the report is queued: if the queue is full, enqueue drops the oldest item and
    // counts it, and that count must survive for the next report.
    lost_.clear();
    Envelope envelope;
    envelope.items.push_back(EnvelopeItem::json_item(
        "client_report", {{"timestamp", clock_.wall()}, {"discarded_events", discarded}}));
    enqueue(std::move(envelope));
}

void KVSentryTransport::deliver(bool force) {
    if (!force && options_.online_checker && !options_.online_checker()) return;
    guarded("client report", [&] { queue_client_report(); });
    // The report joins the tail and, like items captured meanwhile, leaves in this same pass,
    // which runs until the queue is empty. An exception that send lets through ends the pass and
    // leaves the later items for the next one.
    guarded("deliver", [&] {
        while (true) {
            std::optional<QueueItem> item;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    queue_empty_.notify_all();
                    return;
                }
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            send(*item);
        }
    });
}

void KVSentryTransport::send(const QueueItem& item) {
    if (const auto* payload = std::get_if<PayloadWrapper>(&item)) {
        send_event(*payload);
    } else if (const auto* envelope = std::get_if<Envelope>(&item)) {
        send_envelope(*envelope);
    } else {
        throw std::logic_error("invalid sentry message item type");
    }
}

void KVSentryTransport::send_event(const PayloadWrapper& payload) {
    if (check_throttle(CATEGORY_ERROR)) {
        record_lost_event(LOST_RATELIMIT_BACKOFF, CATEGORY_ERROR);
        return;
    }
    try {
        send_request(payload.serialize(), "application/json", "store");
    } catch (const http::RequestException&) {
        record_lost_event(LOST_NETWORK_ERROR, CATEGORY_ERROR);
    }
}

void KVSentryTransport::send_envelope(const Envelope& envelope) {
    Envelope kept;
    kept.headers = envelope.headers;
    for (const auto& item : envelope.items) {
        const std::string category = item.data_category();
        // Each item asks the throttle separately, so an envelope can lose some of its items and
        // still send the rest.
        if (check_throttle(category)) {
            record_lost_event(LOST_RATELIMIT_BACKOFF, category);
        } else {
            kept.items.push_back(item);
        }
    }
    if (kept.items.empty()) return;
    try {
        auto stream = std::make_shared<std::istringstream>(kept.serialize());
        send_request(http::StreamBody{std::move(stream)}, "application/x-sentry-envelope",
                     "envelope");
    } catch (const http::RequestException&) {
        // Built from kept, not from envelope: of three items with one throttled, a failed request
        // counts two as network errors, and the third keeps its single back-off count.
        const QueueItem lost{kept};
        record_lost_event(LOST_NETWORK_ERROR, std::nullopt, &lost);
    }
}

void KVSentryTransport::send_request(http::Body body, const std::string& content_type,
                                     const std::string& endpoint_type) {
    const std::string client = std::string(SENTRY_CLIENT_NAME) + "/" + meta::VERSION;
    http::Headers headers{{"Content-Type", content_type},
                          {"User-Agent", client},
                          {"X-Sentry-Auth", dsn_.auth_header(client)}};
    internal(log::DEBUG_LEVEL,
             "Sending message to project:" + dsn_.project_id + " host:" + dsn_.host);
    http::RequestOptions options;
    options.timeout = SENTRY_CONN_TIMEOUT;
    options.use_auth = false;
    // The client's own failure lines would be error reports about reports.
    options.skip_logs = true;
    auto response = http_.post(dsn_.endpoint_url(endpoint_type), std::move(body), headers, options);
    // Read before the status check, because a non-200 answer such as 429 throws below and would
    // otherwise leave the limits unset.
    update_rate_limits(*response);
    if (response->status_code != 200) {
        const std::string status = std::to_string(response->status_code);
        internal(log::ERROR_LEVEL, "Unexpected status code: " + status);
        throw http::HTTPError("server responded with " + status + " status code",
                              response->request(), response);
    }
}

void KVSentryTransport::update_rate_limits(const http::Response& response) {
    const double now = clock_.wall();
    // The header is honoured on whatever status and takes precedence over Retry-After. Without it
    // only a 429 pauses anything: a parsed 30 pauses all categories for 30 seconds, and a 0 is
    // replaced by the default.
    if (const std::string* limits = response.headers().find("x-sentry-rate-limits")) {
        rate_limits_.apply_header(*limits, now);
        internal(log::WARNING_LEVEL, "Rate-limited via x-sentry-rate-limits");
    } else if (response.status_code == http::HTTP_TOO_MANY_REQUESTS) {
        std::int64_t seconds = http::parse_retry_header(response.headers().get("retry-after"), now);
        if (seconds == 0) seconds = SENTRY_DEFAULT_RATELIMIT_SKIP_TIME;
        rate_limits_.pause_all(static_cast<double>(seconds), now);
        internal(log::WARNING_LEVEL, "Rate-limited via 429");
    }
}

// The pause is tested first, so a paused category does not reach the budget. The budget is asked
// by whole seconds: 12.9 is passed as 12.
bool KVSentryTransport::check_throttle(const std::string& category) {
    const double now = clock_.wall();
    if (rate_limits_.is_paused(category, now)) return true;
    return !budget_.throttle_message(static_cast<std::int64_t>(std::floor(now)));
}

}  // namespace tandril::diagnostics
