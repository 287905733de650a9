/*
 * Takes in Sentry deliveries, records them and replies as configured. receive checks that a key is
 * present, parses the body, draws the reply from next_answer, then numbers the record and adds it
 * to the log file and to a bounded list in memory. One mutex guards the configured answer, the
 * list, the counter and the appends to the log. It is not recursive, so receive must not hold it
 * while calling next_answer.
 */
#include "sentry_receiver.h"

#include <chrono>
#include <fstream>

#include "util.h"

namespace tandril::sandbox {

using json = nlohmann::json;

namespace {

// Limits just the list in memory; the log file keeps the older records too.
constexpr size_t kMaxKept = 1000;
constexpr size_t kBodyLimit = 20 * 1024 * 1024;

// Tries JSON first, then text, then base64. The last step matters because dumping a JSON string
// that is not valid UTF-8 throws, which would break writing the record. A payload of 12 is stored
// as a number, not as text.
json payload_value(const std::string& bytes) {
    json parsed = json::parse(bytes, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
    if (is_valid_utf8(bytes)) return bytes;
    return {{"base64", base64_encode(bytes)}};
}

// Leaves pos behind the newline, or at the end of the body when there is none, so that callers'
// loops finish. On "ab\ncd" it returns "ab" with pos 3, then "cd" with pos 5.
std::string next_line(const std::string& body, size_t& pos) {
    size_t nl = body.find('\n', pos);
    std::string line = body.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? body.size() : nl + 1;
    return line;
}

}  // namespace

// The "Sentry " prefix is optional. Parts without "=" are skipped, a repeated key keeps its last
// value, and a value may itself contain "=", since the first one splits.
json parse_sentry_auth(const std::string& header) {
    json out = json::object();
    std::string text = trim(header);
    if (text.rfind("Sentry ", 0) == 0) text = text.substr(7);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        // After the last comma the count wraps to a huge number, which substr cuts down to the
        // rest of the text.
        std::string part = trim(text.substr(pos, comma - pos));
        size_t eq = part.find('=');
        if (eq != std::string::npos) out[trim(part.substr(0, eq))] = trim(part.substr(eq + 1));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

json parse_envelope(const std::string& body) {
    size_t pos = 0;
    json headers = json::parse(next_line(body, pos), nullptr, false);
    if (!headers.is_object()) throw HttpError(400, "envelope headers are not a JSON object");
    json items = json::array();
    while (pos < body.size()) {
        std::string line = next_line(body, pos);
        // Blank lines between items or at the end of the body are not items.
        if (line.empty()) continue;
        json item_headers = json::parse(line, nullptr, false);
        if (!item_headers.is_object() || !item_headers.contains("type"))
            throw HttpError(400, "envelope item header without a type");
        std::string payload;
        // A stated length lets a payload contain newlines: with length 5, "ab\ncd" is one payload.
        // Without it the payload ends at the next newline.
        if (item_headers.contains("length")) {
            // Negative numbers, fractions and strings all fail this test.
            if (!item_headers["length"].is_number_unsigned())
                throw HttpError(400, "envelope item length is not a number");
            auto length = item_headers["length"].get<size_t>();
            if (pos + length > body.size()) throw HttpError(400, "envelope item is truncated");
            payload = body.substr(pos, length);
            pos += length;
            // The newline that ends a counted payload is not part of its length, and it may be
            // missing after the last item.
            if (pos < body.size() && body[pos] == '\n') ++pos;
        } else {
            payload = next_line(body, pos);
        }
        items.push_back({{"headers", item_headers}, {"payload", payload_value(payload)}});
    }
    return {{"headers", headers}, {"items", items}};
}

SentryReceiver::SentryReceiver(std::filesystem::path log_file) : log_file_(std::move(log_file)) {}

// Hands out a copy and uses up one delivery of a limited answer. With a count of 2, two calls get
// the configured answer, the second resets it, and the third gets the default 200. Without a count
// the answer stays until it is configured anew.
SentryAnswer SentryReceiver::next_answer() {
    std::lock_guard lock(mutex_);
    SentryAnswer now = answer_;
    if (answer_.remaining && --*answer_.remaining <= 0) answer_ = SentryAnswer{};
    return now;
}

void SentryReceiver::receive(const Request& request, Response& response, const std::string& project,
                             const std::string& kind) {
    auto auth_header = request.header("X-Sentry-Auth");
    json auth = auth_header ? parse_sentry_auth(*auth_header) : json::object();
    // A key in the query string replaces the one from the header.
    if (request.params.count("sentry_key")) auth["sentry_key"] = request.params.at("sentry_key");
    if (!auth.contains("sentry_key")) throw HttpError(401, "missing sentry_key");
    std::string body = request.read_body(kBodyLimit);
    json record = {{"project", project},
                   {"kind", kind},
                   {"time", iso_time(std::chrono::system_clock::now())},
                   {"auth", auth},
                   {"content_type", request.header("Content-Type").value_or("")},
                   {"content_encoding", request.header("Content-Encoding").value_or("")}};
    std::string event_id;
    if (kind == "envelope") {
        record["envelope"] = parse_envelope(body);
        event_id = record["envelope"]["headers"].value("event_id", "");
    } else {
        json event = json::parse(body, nullptr, false);
        if (!event.is_object()) throw HttpError(400, "the event is not a JSON object");
        event_id = event.value("event_id", "");
        record["event"] = std::move(event);
    }
    // Drawn only after the body has parsed, so a delivery rejected with 400 or 401 does not use up
    // the count.
    SentryAnswer answer = next_answer();
    record["answered"] = answer.status;
    {
        // Numbering, logging and storing share one lock, so sequence numbers, log lines and list
        // entries keep the same order.
        std::lock_guard lock(mutex_);
        record["seq"] = ++seq_;
        // The temporary stream is closed at the end of the statement, so the line is flushed
        // before the reply is prepared.
        std::ofstream(log_file_, std::ios::app) << record.dump() << "\n";
        received_.push_back(record);
        if (received_.size() > kMaxKept) received_.pop_front();
    }
    if (!answer.retry_after.empty()) response.set_header("Retry-After", answer.retry_after);
    if (!answer.rate_limits.empty())
        response.set_header("X-Sentry-Rate-Limits", answer.rate_limits);
    if (answer.status == 200) {
        response.json(200, json({{"id", event_id}}).dump());
    } else {
        response.json(answer.status, json({{"detail", "sandbox answer"}}).dump());
    }
}

// Replaces the whole answer: fields left out return to their defaults, so an empty object restores
// the plain 200. The new value is built and checked before the lock is taken, so a rejected
// request leaves the old answer in force.
void SentryReceiver::configure(const json& fields) {
    if (!fields.is_object()) throw HttpError(400, "expected a JSON object");
    SentryAnswer answer;
    try {
        answer.status = fields.value("status", 200);
        answer.retry_after = fields.value("retry_after", "");
        answer.rate_limits = fields.value("rate_limits", "");
        if (fields.contains("count")) answer.remaining = fields["count"].get<int>();
    } catch (const json::exception& e) {
        throw HttpError(400, e.what());
    }
    if (answer.status < 200 || answer.status > 599) throw HttpError(400, "status out of range");
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

json SentryReceiver::config() const {
    std::lock_guard lock(mutex_);
    json out = {{"status", answer_.status},
                {"retry_after", answer_.retry_after},
                {"rate_limits", answer_.rate_limits}};
    // Shows the deliveries still left, or null when the answer has no limit.
    out["count"] = answer_.remaining ? json(*answer_.remaining) : json(nullptr);
    return out;
}

json SentryReceiver::received() const {
    std::lock_guard lock(mutex_);
    return json(received_);
}

// Empties just the list in memory. The log file stays and the sequence numbers carry on.
void SentryReceiver::clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

}  // namespace tandril::sandbox
