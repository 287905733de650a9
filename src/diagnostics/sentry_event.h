#pragma once
// Sentry events built from the agent's log records and from exceptions that
// nobody caught: message, level, logger, exception chain, the stack where
// the error was logged, and the data of the process, the work scope and the
// log record.

#include <exception>
#include <map>
#include <optional>
#include <string>

#include "core/log/log.h"
#include "core/text/json_text.h"
#include "diagnostics/scope.h"

namespace tandril::diagnostics {

// What every event of the process carries (set once at start).
struct EventContext {
    std::string release;      // "2.4.8": the version without its build number
    std::string environment;  // "prod" or "qa"
    std::string server_name;  // the computer's node name
    // The "platform" context: "name" ("Windows", "Mac" or ""), "version"
    // (the system's release) and "arch" ("32bit"/"64bit").
    Json platform = Json::object();
    // "build_ver" (the four-part version) and "start_time" (UTC).
    std::map<std::string, std::string> tags;
};

// The running agent's context, `start_time` being the wall time of the
// start in seconds since the epoch.
EventContext agent_event_context(const std::string& environment, double start_time);

// "2.4.8.66" → "2.4.8".
std::string release_of(const std::string& version);

// 32 lower-case hex digits.
std::string new_event_id();

// "fatal" (50 and above), "error", "warning", "info" or "debug".
std::string sentry_level(int level);

// The event of one log record. `extra` holds the record's scope
// ("process_name", "thread_name"); `now` the wall time.
Json event_from_record(const log::Record& record, const EventContext& context,
                       const std::optional<ScopeData>& scope, const Json& extra, double now);

// The event of an exception that ended a thread or the process.
Json event_from_uncaught(std::exception_ptr exception, const EventContext& context,
                         const std::optional<ScopeData>& scope, const Json& extra, double now);

// The protocol's "exception" values of `exception` and its nested causes,
// the cause first; empty for a null pointer.
Json exception_values(std::exception_ptr exception);

}  // namespace tandril::diagnostics
