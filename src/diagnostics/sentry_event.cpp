#include "diagnostics/sentry_event.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <typeinfo>
#include <vector>

#include "cloud/identity.h"
#include "core/config/version.h"
#include "core/os/calendar_time.h"
#include "core/os/system_facts.h"
#include "diagnostics/sentry_const.h"
#include "diagnostics/stack_trace.h"

namespace tandril::diagnostics {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

std::string utc_text(double seconds, const char* format) {
    const std::tm tm = utc_tm(static_cast<std::time_t>(seconds));
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// ISO 8601 with microseconds, as the protocol's "timestamp".
std::string iso_timestamp(double seconds) {
    const auto whole = static_cast<std::time_t>(seconds);
    const auto micros = static_cast<long>((seconds - static_cast<double>(whole)) * 1e6);
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%06ldZ", micros < 0 ? 0L : micros);
    return utc_text(static_cast<double>(whole), "%Y-%m-%dT%H:%M:%S") + frac;
}

std::string hex_address(std::uintptr_t address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
    return buf;
}

// The protocol lists frames oldest first.
Json stacktrace_here(int skip) {
    Json frames = Json::array();
    auto stack = current_stack(skip + 1);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        Json frame = {{"instruction_addr", hex_address(it->address)}};
        if (!it->function.empty()) frame["function"] = it->function;
        if (!it->module.empty()) frame["package"] = it->module;
        frames.push_back(std::move(frame));
    }
    return Json{{"frames", std::move(frames)}};
}

void collect(std::exception_ptr ep, std::vector<Json>& outer_first, int depth) {
    if (!ep || depth > 8) return;
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        outer_first.push_back({{"type", demangle(typeid(e).name())}, {"value", e.what()}});
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            collect(std::current_exception(), outer_first, depth + 1);
        }
    } catch (...) {
        auto* type = abi::__cxa_current_exception_type();
        outer_first.push_back(
            {{"type", type ? demangle(type->name()) : std::string("unknown exception")},
             {"value", ""}});
    }
}

Json base_event(const EventContext& context, const std::optional<ScopeData>& scope,
                const Json& extra, double now, const std::string& level) {
    Json event;
    event["event_id"] = new_event_id();
    event["timestamp"] = iso_timestamp(now);
    event["platform"] = "native";
    event["level"] = level;
    event["release"] = context.release;
    event["environment"] = context.environment;
    if (!context.server_name.empty()) event["server_name"] = context.server_name;
    Json tags = Json::object();
    for (const auto& [name, value] : context.tags) tags[name] = value;
    if (scope) {
        event["user"] = {{"username", scope->username}};
        tags["domain"] = scope->domain;
        tags["device_id"] = scope->device_id;
    }
    event["tags"] = std::move(tags);
    event["extra"] = extra.is_object() ? extra : Json::object();
    event["contexts"] = {{"platform", context.platform}};
    event["sdk"] = {{"name", SENTRY_CLIENT_NAME}, {"version", meta::VERSION}};
    return event;
}

std::string trimmed(const std::string& context) {
    std::string out = context;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

}  // namespace

EventContext agent_event_context(const std::string& environment, double start_time) {
    EventContext context;
    context.release = release_of(meta::get_version_display());
    context.environment = environment;
    context.server_name = platform::node_name();
    context.platform = {{"name", platform::os_family_name()},
                        {"version", platform::os_release()},
                        {"arch", cloud::is_64bits() ? "64bit" : "32bit"}};
    context.tags["build_ver"] = meta::get_version_display();
    context.tags["start_time"] = utc_text(start_time, "%Y-%m-%d %H:%M:%S");
    return context;
}

std::string release_of(const std::string& version) {
    const auto dot = version.rfind('.');
    return dot == std::string::npos ? version : version.substr(0, dot);
}

std::string new_event_id() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(32, '0');
    for (int half = 0; half < 2; ++half) {
        std::uint64_t bits = engine();
        for (int i = 0; i < 16; ++i) {
            id[static_cast<std::size_t>(half * 16 + i)] = kHex[bits & 0xf];
            bits >>= 4;
        }
    }
    return id;
}

std::string sentry_level(int level) {
    if (level >= 50) return "fatal";
    if (level >= log::ERROR_LEVEL) return "error";
    if (level >= log::WARNING_LEVEL) return "warning";
    if (level >= log::INFO_LEVEL) return "info";
    return "debug";
}

Json exception_values(std::exception_ptr exception) {
    std::vector<Json> outer_first;
    collect(exception, outer_first, 0);
    Json values = Json::array();
    for (auto it = outer_first.rbegin(); it != outer_first.rend(); ++it) values.push_back(*it);
    return values;
}

Json event_from_record(const log::Record& record, const EventContext& context,
                       const std::optional<ScopeData>& scope, const Json& extra, double now) {
    Json event = base_event(context, scope, extra, now, sentry_level(record.level));
    event["logger"] = trimmed(record.context);
    event["logentry"] = {{"message", record.message}, {"params", Json::array()}};
    Json values = exception_values(record.exception);
    if (!values.empty()) {
        // The throw site is gone; where the error was logged stands in for it.
        values.back()["stacktrace"] = stacktrace_here(1);
        event["exception"] = {{"values", std::move(values)}};
        if (!record.traceback.empty()) event["extra"]["traceback"] = record.traceback;
    } else {
        event["threads"] = {{"values", Json::array({{{"stacktrace", stacktrace_here(1)},
                                                     {"crashed", false},
                                                     {"current", true},
                                                     {"name", record.thread_name}}})}};
    }
    return event;
}

Json event_from_uncaught(std::exception_ptr exception, const EventContext& context,
                         const std::optional<ScopeData>& scope, const Json& extra, double now) {
    Json event = base_event(context, scope, extra, now, "fatal");
    Json values = exception_values(exception);
    if (values.empty()) {
        values.push_back({{"type", "std::terminate"}, {"value", "terminate called"}});
    }
    values.back()["mechanism"] = {{"type", "terminate"}, {"handled", false}};
    values.back()["stacktrace"] = stacktrace_here(1);
    event["exception"] = {{"values", std::move(values)}};
    return event;
}

}  // namespace tandril::diagnostics
