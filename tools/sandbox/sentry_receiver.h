#pragma once
// A receiver for the Sentry protocol (store and envelope endpoints). It
// records what arrives and answers with the status and rate-limit headers
// that tests switch on through the admin API.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http_types.h"

namespace tandril::sandbox {

struct SentryAnswer {
    int status = 200;
    std::string retry_after;       // "Retry-After" value, empty: none
    std::string rate_limits;       // "X-Sentry-Rate-Limits" value, empty: none
    std::optional<int> remaining;  // the next N deliveries only, then back to 200
};

class SentryReceiver {
  public:
    explicit SentryReceiver(std::filesystem::path log_file);
    // kind: "store" or "envelope".
    void receive(const Request& request, Response& response, const std::string& project,
                 const std::string& kind);
    void configure(const nlohmann::json& fields);  // throws HttpError 400
    nlohmann::json config() const;
    nlohmann::json received() const;
    void clear();

  private:
    SentryAnswer next_answer();
    std::filesystem::path log_file_;
    mutable std::mutex mutex_;
    SentryAnswer answer_;
    std::deque<nlohmann::json> received_;  // the newest kMaxKept deliveries
    uint64_t seq_ = 0;
};

// "Sentry sentry_version=7, sentry_key=abc" -> {"sentry_version": "7", ...}.
nlohmann::json parse_sentry_auth(const std::string& header);
// Envelope text -> {"headers": {...}, "items": [{"headers": {...}, "payload": ...}]};
// throws HttpError 400 when the framing is broken.
nlohmann::json parse_envelope(const std::string& body);

}  // namespace tandril::sandbox
