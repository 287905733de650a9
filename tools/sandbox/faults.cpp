/*
 * Turns JSON descriptions of faults into checked rules, keeps them in the order they were added,
 * and picks the one that applies to a request. Faults::add parses and validates a rule before it
 * takes the lock, so a refused rule leaves the list as it was. Faults::take returns a copy of the
 * first match and spends its count; carrying out the action is left to the caller. The rule list
 * and the id counter are shared between threads and are touched only under mutex_.
 */
#include "faults.h"

#include <algorithm>

#include "util.h"

namespace tandril::sandbox {

using json = nlohmann::json;

namespace {

// The inverse of FaultRule::name(): a new action needs a line in both. The match is exact, so
// "Delay" is refused with 400.
FaultRule::Action parse_action(const std::string& text) {
    if (text == "status") return FaultRule::Action::Status;
    if (text == "delay") return FaultRule::Action::Delay;
    if (text == "stall") return FaultRule::Action::Stall;
    if (text == "truncate") return FaultRule::Action::Truncate;
    if (text == "drop") return FaultRule::Action::Drop;
    if (text == "throttle") return FaultRule::Action::Throttle;
    if (text == "trickle") return FaultRule::Action::Trickle;
    if (text == "endless") return FaultRule::Action::Endless;
    if (text == "bomb") return FaultRule::Action::Bomb;
    throw HttpError(400, "unknown fault action: " + text);
}

// Only an absent member gives the fallback. One that is present with the wrong type, null
// included, is a 400, so a mistyped rule is not stored with a default in its place.
template <typename T>
T get_or(const json& fields, const char* key, T fallback) {
    if (!fields.contains(key)) return fallback;
    try {
        return fields.at(key).get<T>();
    } catch (const json::exception&) {
        throw HttpError(400, std::string("bad fault member: ") + key);
    }
}

// {"Name": "value", ...} or, to keep an order, [["Name", "value"], ...].
Headers parse_headers(const json& fields) {
    Headers out;
    // The JSON object keeps its members sorted by name and holds each name once, so the order sent
    // is lost here. Repeated names or a fixed order need the list form.
    if (fields.is_object()) {
        for (const auto& [name, value] : fields.items()) {
            if (!value.is_string()) throw HttpError(400, "fault header values are texts");
            out.emplace_back(name, value.get<std::string>());
        }
        return out;
    }
    if (!fields.is_array()) throw HttpError(400, "fault headers are an object or a list of pairs");
    for (const auto& pair : fields) {
        // The order of the tests matters: the size must be known to be 2 before elements 0 and 1
        // are touched.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            throw HttpError(400, "a fault header is a [name, value] pair of texts");
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
}

}  // namespace

// All conditions that are set must hold, and an empty one holds for any request, so a rule without
// conditions matches everything. The path is compared without its query string.
bool FaultRule::matches(const Request& request) const {
    if (!method.empty() && method != request.method) return false;
    if (!path.empty() && path != request.path) return false;
    // rfind from position 0 can only match at the very start, which makes it a prefix test. It
    // knows nothing of folders: "/up" also matches "/uploads".
    if (!path_prefix.empty() && request.path.rfind(path_prefix, 0) != 0) return false;
    // Both sides are lower case already: add() lowers the rule's host and read_request_head the
    // request's.
    if (!host.empty() && host != request.host) return false;
    return true;
}

std::string FaultRule::name() const {
    switch (action) {
        case Action::Status:
            return "status";
        case Action::Delay:
            return "delay";
        case Action::Stall:
            return "stall";
        case Action::Truncate:
            return "truncate";
        case Action::Drop:
            return "drop";
        case Action::Throttle:
            return "throttle";
        case Action::Trickle:
            return "trickle";
        case Action::Endless:
            return "endless";
        case Action::Bomb:
            return "bomb";
    }
    return "unknown";
}

// The form in which the admin API shows a rule. The rule's body and headers are not included.
json to_json(const FaultRule& rule) {
    json out = {{"id", rule.id},
                {"action", rule.name()},
                {"method", rule.method},
                {"path", rule.path},
                {"path_prefix", rule.path_prefix},
                {"host", rule.host},
                {"status", rule.status},
                {"delay_ms", rule.delay_ms},
                {"after_bytes", rule.after_bytes},
                {"stall_ms", rule.stall_ms},
                {"bytes_per_second", rule.bytes_per_second},
                {"reset", rule.reset},
                {"interval_ms", rule.interval_ms},
                {"trickle_bytes", rule.trickle_bytes},
                {"body_bytes", rule.body_bytes},
                {"inflated_bytes", rule.inflated_bytes},
                {"fill", rule.fill},
                {"hits", rule.hits}};
    // null means no limit; a number is how many matching calls are left.
    out["count"] = rule.remaining ? json(*rule.remaining) : json(nullptr);
    return out;
}

FaultRule Faults::add(const json& fields) {
    if (!fields.is_object()) throw HttpError(400, "a fault is a JSON object");
    FaultRule rule;
    rule.action = parse_action(get_or<std::string>(fields, "action", "status"));
    rule.method = get_or<std::string>(fields, "method", "");
    rule.path = get_or<std::string>(fields, "path", "");
    rule.path_prefix = get_or<std::string>(fields, "path_prefix", "");
    rule.host = to_lower(get_or<std::string>(fields, "host", ""));
    rule.status = get_or<int>(fields, "status", 503);
    rule.body = get_or<std::string>(fields, "body", "");
    rule.delay_ms = get_or<int>(fields, "delay_ms", 0);
    rule.after_bytes = get_or<uint64_t>(fields, "after_bytes", 0);
    rule.stall_ms = get_or<int>(fields, "stall_ms", 300000);
    rule.reset = get_or<bool>(fields, "reset", false);
    rule.bytes_per_second = get_or<uint64_t>(fields, "bytes_per_second", 0);
    // The default of 0 doubles as "not given", so a throttle rule has to name its rate.
    if (rule.action == FaultRule::Action::Throttle && rule.bytes_per_second == 0)
        throw HttpError(400, "throttle needs bytes_per_second");
    rule.interval_ms = get_or<int>(fields, "interval_ms", 500);
    rule.trickle_bytes = get_or<uint64_t>(fields, "trickle_bytes", 1);
    rule.body_bytes = get_or<uint64_t>(fields, "body_bytes", 0);
    rule.inflated_bytes = get_or<uint64_t>(fields, "inflated_bytes", 0);
    rule.fill = get_or<std::string>(fields, "fill", " ");
    // These two actions default to 200 instead of 503. An explicit status still wins: a bomb with
    // status 500 keeps 500.
    if (rule.action == FaultRule::Action::Endless || rule.action == FaultRule::Action::Bomb)
        rule.status = get_or<int>(fields, "status", 200);
    if (fields.contains("count")) rule.remaining = get_or<int>(fields, "count", 1);
    if (fields.contains("headers")) rule.headers = parse_headers(fields["headers"]);
    if (rule.status < 100 || rule.status > 599) throw HttpError(400, "status out of range");
    if (rule.delay_ms < 0 || rule.stall_ms < 0 || rule.interval_ms < 0)
        throw HttpError(400, "negative duration");
    if (rule.trickle_bytes == 0) throw HttpError(400, "trickle_bytes must be at least 1");
    // gzip_filled repeats the fill until a piece is full, and with an empty fill that loop would
    // never end.
    if (rule.fill.empty()) throw HttpError(400, "fill must not be empty");
    // take() removes a rule when its count reaches exactly 0. Starting from 0 it would step to -1
    // and never expire.
    if (rule.remaining && *rule.remaining < 1) throw HttpError(400, "count must be at least 1");
    std::lock_guard lock(mutex_);
    // The counter only rises, even across clear(), so an id is not given to a second rule.
    rule.id = next_id_++;
    rules_.push_back(rule);
    return rule;
}

// False also when the rule has already gone because take() spent its count.
bool Faults::remove(int id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(rules_.begin(), rules_.end(), [id](auto& r) { return r.id == id; });
    if (it == rules_.end()) return false;
    rules_.erase(it);
    return true;
}

void Faults::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

json Faults::list() const {
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto& rule : rules_) out.push_back(to_json(rule));
    return out;
}

std::optional<FaultRule> Faults::take(const Request& request) {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (!it->matches(request)) continue;
        ++it->hits;
        // Copied before a possible erase destroys the rule. The copy includes this hit, but its
        // count is the one before this call: with a count of 1 it still says 1.
        FaultRule applied = *it;
        // Erasing invalidates the iterator, which is fine only because the function returns at
        // once. With a count of 2, the first match leaves 1 and the second removes the rule.
        if (it->remaining && --*it->remaining == 0) rules_.erase(it);
        return applied;
    }
    return std::nullopt;
}

}  // namespace tandril::sandbox
