#pragma once
// What the monitor last saw of one local copy: its modification time and
// size, whether an application held it open, whether it was missing, and
// when each of these last changed. Times are wall-clock seconds; the
// "recently" rules compare with the time of the last observation, not with
// the clock, so a file that is not observed does not age.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/os/clock.h"

namespace tandril::editing {

class LocalFileStatus {
  public:
    LocalFileStatus(const Clock& clock, std::filesystem::path path);

    // Records one observation; an absent value was not observed. The size
    // goes with the modification time: a change of either is a
    // modification (mtime_updated moves). True when anything changed
    // (logged).
    bool update(std::optional<std::int64_t> mtime, std::uint64_t size = 0,
                std::optional<bool> is_locked = std::nullopt,
                std::optional<bool> is_deleted = std::nullopt);

    // Missing for more than FILE_CLEANUP_DELAY (60 s) of observations.
    bool should_cleanup() const;
    // Nothing changed for more than FILE_CHANGED_RECENTLY_TIME (10 s).
    bool is_not_changed_recently() const;

    // For log lines: short path, then each state with its time of change.
    std::string description() const;

    const std::filesystem::path& path() const { return path_; }
    std::int64_t mtime() const { return mtime_; }
    std::uint64_t size() const { return size_; }
    // When the modification time or the size last changed.
    double mtime_updated() const { return mtime_updated_; }
    bool is_locked() const { return is_locked_; }
    double is_locked_updated() const { return is_locked_updated_; }
    bool is_deleted() const { return is_deleted_; }
    double is_deleted_updated() const { return is_deleted_updated_; }
    double checked() const { return checked_; }
    double updated() const { return updated_; }

  private:
    const Clock& clock_;
    std::filesystem::path path_;
    std::string short_path_;
    std::int64_t mtime_ = 0;
    std::uint64_t size_ = 0;
    double mtime_updated_ = 0;
    bool is_locked_ = false;
    double is_locked_updated_ = 0;
    bool is_deleted_ = false;
    double is_deleted_updated_ = 0;
    double checked_ = 0;
    double updated_ = 0;
};

}  // namespace tandril::editing
