#pragma once
// KVSentryTransport: how error reports leave the agent. Capture only queues
// (memory, bounded, never blocks on the network); a delivery pass, run once
// a minute from the "UTIL" task and once more at stop, sends the queue
// through the agent's own HTTP client, within the rate limits the service
// announces and a local budget. Nothing is ever retried: a report that
// cannot go is dropped and counted.
//
// One re-entrant lock guards the queue and the lost-event counters; a pass
// holds it only to take one item, so a thread that logs an error never
// waits for the network. The throttle table and the budget belong to the
// delivery thread alone. The transport's own messages go to its internal
// channel, never to the agent's log (an error there would report itself).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/http_client/client.h"
#include "core/os/clock.h"
#include "core/text/json_text.h"
#include "diagnostics/rate_limits.h"
#include "diagnostics/sentry_const.h"
#include "diagnostics/sentry_dsn.h"
#include "diagnostics/sentry_envelope.h"

namespace tandril::diagnostics {

// One event bound for the store endpoint.
struct PayloadWrapper {
    Json event;
    // The event's JSON text.
    std::string serialize() const;
};

using QueueItem = std::variant<PayloadWrapper, Envelope>;

struct TransportOptions {
    std::string dsn;
    // Asked before a timed pass; empty: always yes.
    std::function<bool()> online_checker;
    std::size_t transport_queue_size = SENTRY_DEFAULT_QUEUE_SIZE;
    bool send_client_reports = false;
    // CA certificates and proxy of the outgoing client.
    http::TransportSettings http;
    // Time-outs of a delivery (the client's default outside tests).
    http::RequestTimeout limits = http::REQUEST_TIMEOUT;
};

// The transport's diagnostics: (log level, message).
using InternalLog = std::function<void(int level, const std::string& message)>;

// (data category, reason) → count.
using LostEvents = std::map<std::pair<std::string, std::string>, std::int64_t>;

class KVSentryTransport {
  public:
    // Throws std::invalid_argument for an unusable data source name.
    // `clock` gives the UTC time of the throttle table and the budget and
    // times flush's waits; it must outlive the transport.
    KVSentryTransport(TransportOptions options, Clock& clock, InternalLog internal = {});
    KVSentryTransport(const KVSentryTransport&) = delete;
    KVSentryTransport& operator=(const KVSentryTransport&) = delete;

    // Queue one event for the store endpoint / one envelope for the envelope
    // endpoint; a full queue drops its oldest item ("queue_overflow").
    void capture_event(Json event);
    void capture_envelope(Envelope envelope);
    // Counts one discarded report under the item's category (each of an
    // envelope's items under its own), else under `category`.
    void record_lost_event(const std::string& reason,
                           const std::optional<std::string>& category = std::nullopt,
                           const QueueItem* item = nullptr);
    // Waits (at most `timeout` seconds per wait) until a pass has emptied
    // the queue; when a wait runs out, calls `callback(pending, timeout)`.
    // Answers whether the queue is empty.
    bool flush(double timeout, const std::function<void(std::size_t, double)>& callback = {});
    // One delivery pass; `force` skips the online check.
    void deliver(bool force);

    std::size_t queued() const;
    // A copy of the queue, oldest first.
    std::vector<QueueItem> queued_items() const;
    LostEvents lost_events() const;
    const RateLimits& rate_limits() const { return rate_limits_; }
    const LocalBudget& budget() const { return budget_; }
    const Dsn& dsn() const { return dsn_; }

  private:
    void enqueue(QueueItem item);
    void count_lost(const std::string& reason, const std::string& category);
    void queue_client_report();
    void send(const QueueItem& item);
    void send_event(const PayloadWrapper& payload);
    void send_envelope(const Envelope& envelope);
    void send_request(http::Body body, const std::string& content_type,
                      const std::string& endpoint_type);
    void update_rate_limits(const http::Response& response);
    // True when `category` must be held back now.
    bool check_throttle(const std::string& category);
    void internal(int level, const std::string& message) const;
    template <typename F>
    void guarded(const char* what, F&& body) const;

    TransportOptions options_;
    Dsn dsn_;
    Clock& clock_;
    InternalLog internal_;
    http::HTTPClient http_;

    mutable std::recursive_mutex mutex_;
    std::condition_variable_any queue_empty_;
    std::deque<QueueItem> queue_;  // under mutex_
    LostEvents lost_;              // under mutex_

    // Delivery thread only.
    RateLimits rate_limits_;
    LocalBudget budget_;
};

}  // namespace tandril::diagnostics
