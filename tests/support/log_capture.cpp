/*
 * Gathers log records in memory so that tests can query them. The first call to instance() builds
 * the object, which starts the logger and registers a callback that appends a copy of each record
 * it is given. That callback and the queries share one vector behind one mutex. Entries logged
 * before that first call are not captured.
 */
#include "log_capture.h"

#include <algorithm>
#include <utility>

namespace tandril::test {

LogCapture& LogCapture::instance() {
    static LogCapture capture;
    return capture;
}

LogCapture::LogCapture() {
    log::init(log::DEBUG_LEVEL, dir_.path(), {.redirect_stderr = false});
    log::add_error_destination([this](const log::Record& record) {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    });
}

// The log files close before their folder is removed, and no late entry
// reaches this object once it is gone.
LogCapture::~LogCapture() {
    log::shutdown();
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

std::vector<log::Record> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<log::Record> LogCapture::take() {
    std::lock_guard lock(mutex_);
    // Handing out and emptying happen under one lock, so no record is lost in between.
    return std::exchange(records_, {});
}

std::vector<std::string> LogCapture::messages(int level, const std::string& prefix) const {
    std::vector<std::string> out;
    // records() locks the non-recursive mutex itself, so this method must not hold it; the loop
    // walks a copy.
    for (const auto& record : records())
        if (record.level == level && record.message.rfind(prefix, 0) == 0)
            out.push_back(record.message);
    return out;
}

bool LogCapture::has(int level, const std::string& context, const std::string& message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const log::Record& r) {
        return r.level == level && r.context == context && r.message == message;
    });
}

std::size_t LogCapture::count_at(int level) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        records_.begin(), records_.end(), [&](const log::Record& r) { return r.level == level; }));
}

}  // namespace tandril::test
