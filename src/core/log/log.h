#pragma once
// The agent's log call: a brace template, a context tag and arguments.
//
//   log::info("Editing: {!r}, {}", CTX_CLIENT, path, user);
//   log::exception("Upload failed for {path}", CTX_MONITOR, arg("path", p));
//
// Calls made before init() are dropped silently (the hosts command mode runs
// without log files). Formatting never throws (see safe_format).

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/log/format_value.h"

namespace tandril::log {

// Levels are plain numbers (a caller may log at 35); the names stay clear of
// the ERROR macro that <windows.h> defines.
enum Level : int { DEBUG_LEVEL = 10, INFO_LEVEL = 20, WARNING_LEVEL = 30, ERROR_LEVEL = 40 };

// "DEBUG", "INFO", "WARNING", "ERROR", or "Level N" for other numbers.
std::string level_name(int level);

struct Record {
    int level = INFO_LEVEL;
    std::string context;    // upper-cased tag
    std::string message;    // formatted template
    std::string traceback;  // empty unless the call asked for one
    std::exception_ptr exception;
    std::string thread_name;  // the logging thread's name, for the error destinations
};

struct Options {
    std::uint64_t max_bytes = 0;  // 0: the agent's default (5 MiB)
    int backup_count = -1;        // -1: the agent's default (5)
    bool redirect_stderr = true;  // tests that run in-process keep their stderr
    // How often the system log's size is looked at when nothing is logged
    // (standard error grows it behind the writer's back); 0: the agent's
    // default (10 s). Every entry of the three logs also looks.
    std::chrono::milliseconds stderr_rotation_check{0};
};

// Sets up error.log, access.log and system.log in `log_dir` with `level` as
// the threshold of the first two, and redirects standard error into
// system.log. Calling it again replaces the previous set-up.
void init(int level, const std::filesystem::path& log_dir, const Options& options = {});
// Closes the files, forgets the error destinations and drops later calls
// again (tests, orderly exit).
void shutdown();
bool initialized();
int level();

// A second destination for error-log entries (the error reporter); it gets
// every entry that reached the error log, in the logging thread, with the
// exception being handled (log::exception) and the thread's name. Entries
// that a destination logs itself do not come back to it.
using Destination = std::function<void(const Record&)>;
using DestinationId = std::uint64_t;
DestinationId add_error_destination(Destination destination);
void remove_error_destination(DestinationId id);

// Writes one already formatted entry (the engine log and the call shape
// below end here). The context tag is upper-cased.
void write(int level, std::string_view context, std::string_view message, bool traceback = false);

// One entry in access.log (tokens masked).
void access(std::string_view entry);
// One entry straight into system.log.
void system(std::string_view entry);

// A readable description of the exception being handled, innermost last;
// empty when none is.
std::string describe_current_exception();

namespace detail {
struct Args {
    std::vector<FormatValue> positional;
    std::vector<NamedValue> named;
};
inline void collect(Args&) {}
template <typename T, typename... Rest>
void collect(Args& args, T&& value, Rest&&... rest) {
    if constexpr (std::is_same_v<std::decay_t<T>, NamedValue>) {
        args.named.push_back(std::forward<T>(value));
    } else {
        args.positional.emplace_back(std::forward<T>(value));
    }
    collect(args, std::forward<Rest>(rest)...);
}
void emit(int level, std::string_view tmpl, std::string_view context, const Args& args,
          bool traceback);
bool wanted(int level);
}  // namespace detail

template <typename... A>
void log(int level, std::string_view tmpl, std::string_view context, A&&... args) {
    if (!detail::wanted(level)) return;
    detail::Args collected;
    detail::collect(collected, std::forward<A>(args)...);
    detail::emit(level, tmpl, context, collected, false);
}
template <typename... A>
void debug(std::string_view tmpl, std::string_view context, A&&... args) {
    log(DEBUG_LEVEL, tmpl, context, std::forward<A>(args)...);
}
template <typename... A>
void info(std::string_view tmpl, std::string_view context, A&&... args) {
    log(INFO_LEVEL, tmpl, context, std::forward<A>(args)...);
}
template <typename... A>
void warn(std::string_view tmpl, std::string_view context, A&&... args) {
    log(WARNING_LEVEL, tmpl, context, std::forward<A>(args)...);
}
template <typename... A>
void error(std::string_view tmpl, std::string_view context, A&&... args) {
    log(ERROR_LEVEL, tmpl, context, std::forward<A>(args)...);
}
// Error level, with the exception being handled appended as a traceback.
template <typename... A>
void exception(std::string_view tmpl, std::string_view context, A&&... args) {
    if (!detail::wanted(ERROR_LEVEL)) return;
    detail::Args collected;
    detail::collect(collected, std::forward<A>(args)...);
    detail::emit(ERROR_LEVEL, tmpl, context, collected, true);
}

}  // namespace tandril::log
