#pragma once
// An append-only log file that rotates by size: before an entry that would
// bring the file to `max_bytes` or beyond, the file becomes ".1", older
// backups move up one number, the last is dropped and a new file starts.
// Files are created with mode 0600. Writes are serialised.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/files/unique_fd.h"

namespace tandril {

class RotatingFile {
  public:
    // Called with the new descriptor after every (re)open, under the lock.
    using OpenHook = std::function<void(int fd)>;
    // Called under the lock right before the file is renamed away (a
    // system that cannot rename an open file lets go of other handles).
    using RotateHook = std::function<void()>;

    RotatingFile(std::filesystem::path path, std::uint64_t max_bytes, int backup_count,
                 OpenHook on_open = {}, RotateHook before_rotate = {});
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Appends `entry` and a line feed. Errors are swallowed: logging must
    // never take the program down.
    void write(std::string_view entry);
    // Opens the file now (instead of at the first entry).
    void open();
    // Rotates when the file has reached `max_bytes`: for a file that is also
    // written behind this writer's back (standard error pointing at its
    // descriptor). Answers whether it rotated.
    bool rotate_if_full();
    const std::filesystem::path& path() const { return path_; }

  private:
    void open_locked();
    void rotate_locked();
    std::filesystem::path backup(int index) const;

    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    int backup_count_;
    OpenHook on_open_;
    RotateHook before_rotate_;
    std::mutex mutex_;
    UniqueFd fd_;
};

}  // namespace tandril
