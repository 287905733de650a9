#include "editing/local_file_status.h"

#include <vector>

#include "core/log/format_value.h"
#include "core/log/log.h"
#include "core/text/time_text.h"
#include "editing/edit_cycle_const.h"
#include "editing/log_tag.h"

namespace tandril::editing {

namespace {

// The last three components, enough to tell files apart in a log line
// without the user's home folder in every entry.
std::string short_path_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts(path.begin(), path.end());
    std::filesystem::path tail;
    const std::size_t first = parts.size() > 3 ? parts.size() - 3 : 0;
    for (std::size_t i = first; i < parts.size(); ++i) tail /= parts[i];
    return tail.string();
}

std::string when(double time) {
    const std::string text = timestamp_to_str(time);
    return text.empty() ? "" : " (" + text + ")";
}

}  // namespace

LocalFileStatus::LocalFileStatus(const Clock& clock, std::filesystem::path path)
    : clock_(clock), path_(std::move(path)), short_path_(short_path_of(path_)) {}

bool LocalFileStatus::update(std::optional<std::int64_t> mtime, std::uint64_t size,
                             std::optional<bool> is_locked, std::optional<bool> is_deleted) {
    const double now = clock_.wall();
    bool changed = false;
    // Times are whole seconds: a write later in the second of the last one
    // (a truncate, then the content) shows only in the size.
    if (mtime && (*mtime != mtime_ || size != size_)) {
        mtime_ = *mtime;
        size_ = size;
        mtime_updated_ = now;
        changed = true;
    }
    if (is_locked && *is_locked != is_locked_) {
        is_locked_ = *is_locked;
        is_locked_updated_ = now;
        changed = true;
    }
    if (is_deleted && *is_deleted != is_deleted_) {
        is_deleted_ = *is_deleted;
        is_deleted_updated_ = now;
        changed = true;
    }
    checked_ = now;
    if (!changed) return false;
    updated_ = now;
    log::info("Local file status changed: {0}", client_const::CTX_MONITOR, description());
    return true;
}

bool LocalFileStatus::should_cleanup() const {
    return is_deleted_ && is_deleted_updated_ + client_const::FILE_CLEANUP_DELAY < checked_;
}

bool LocalFileStatus::is_not_changed_recently() const {
    return updated_ + client_const::FILE_CHANGED_RECENTLY_TIME < checked_;
}

std::string LocalFileStatus::description() const {
    return FormatValue(short_path_).repr() + " mtime: " + std::to_string(mtime_) +
           when(mtime_updated_) + " is_locked: " + (is_locked_ ? "True" : "False") +
           when(is_locked_updated_) + " is_deleted: " + (is_deleted_ ? "True" : "False") +
           when(is_deleted_updated_);
}

}  // namespace tandril::editing
