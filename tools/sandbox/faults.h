#pragma once
// Fault injection: rules switched on at run time through the admin API. The
// first rule that matches a request decides what happens to it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_types.h"

namespace tandril::sandbox {

struct FaultRule {
    enum class Action { Status, Delay, Stall, Truncate, Drop, Throttle, Trickle, Endless, Bomb };
    int id = 0;
    Action action = Action::Status;
    std::string method;       // empty: any
    std::string path;         // exact raw path; empty: any
    std::string path_prefix;  // raw path prefix; empty: any
    std::string host;         // Host name without port; empty: any
    int status = 503;
    std::string body;
    Headers headers;
    int delay_ms = 0;               // Delay: before the request is handled
    uint64_t after_bytes = 0;       // Stall/Truncate: body bytes sent first
    int stall_ms = 300000;          // Stall: how long to hold the connection
    bool reset = false;             // Drop: send a TCP reset instead of a FIN
    uint64_t bytes_per_second = 0;  // Throttle: the answer's body at most this fast
    int interval_ms = 500;          // Trickle: pause between two pieces
    uint64_t trickle_bytes = 1;     // Trickle: bytes per piece
    uint64_t body_bytes = 0;        // Endless: length of the body; 0: no end
    uint64_t inflated_bytes = 0;    // Bomb: fill bytes after `body`, before gzip
    std::string fill = " ";         // Endless, Bomb: the bytes repeated
    std::optional<int> remaining;   // the next N matching calls only
    int hits = 0;

    bool matches(const Request& request) const;
    std::string name() const;
};

class Faults {
  public:
    // Parses and stores a rule; throws HttpError 400 for a bad rule.
    FaultRule add(const nlohmann::json& fields);
    bool remove(int id);
    void clear();
    nlohmann::json list() const;
    // The rule that applies to this request (its count is spent), if any.
    std::optional<FaultRule> take(const Request& request);

  private:
    mutable std::mutex mutex_;
    std::vector<FaultRule> rules_;
    int next_id_ = 1;
};

nlohmann::json to_json(const FaultRule& rule);

}  // namespace tandril::sandbox
