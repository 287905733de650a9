/*
 * Appends lines to one log file through a descriptor kept between entries, and shifts the file
 * into numbered backups once it is full. The methods that write, open or check the size take the
 * mutex and then call the _locked helpers, which expect it held. The mutex is not recursive, so a
 * hook must not call back into those methods.
 */
#include "core/log/rotating_file.h"

#include <string>

#include "core/log/append_file.h"

namespace tandril {

RotatingFile::RotatingFile(std::filesystem::path path, std::uint64_t max_bytes, int backup_count,
                           OpenHook on_open, RotateHook before_rotate)
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      backup_count_(backup_count),
      on_open_(std::move(on_open)),
      before_rotate_(std::move(before_rotate)) {}

RotatingFile::~RotatingFile() = default;

void RotatingFile::open() {
    std::lock_guard lock(mutex_);
    if (!fd_.valid()) open_locked();
}

void RotatingFile::open_locked() {
    fd_ = UniqueFd(append_file::open(path_));
    if (fd_.valid() && on_open_) on_open_(fd_.get());
}

std::filesystem::path RotatingFile::backup(int index) const {
    return path_.string() + "." + std::to_string(index);
}

bool RotatingFile::rotate_if_full() {
    std::lock_guard lock(mutex_);
    if (!fd_.valid() || max_bytes_ == 0) return false;
    const std::int64_t size = append_file::size(fd_.get());
    // Zero and negative sizes leave first, since a negative one would become huge in the unsigned
    // cast.
    if (size <= 0 || static_cast<std::uint64_t>(size) < max_bytes_) return false;
    rotate_locked();
    return true;
}

void RotatingFile::rotate_locked() {
    if (before_rotate_) before_rotate_();
    fd_.reset();
    std::error_code ec;
    // Backups move from the highest number down so that none overwrites another: with a count of
    // 3, ".3" is removed, ".2" becomes ".3", ".1" becomes ".2" and the file becomes ".1".
    if (backup_count_ > 0) {
        std::filesystem::remove(backup(backup_count_), ec);
        for (int i = backup_count_ - 1; i >= 1; --i) {
            if (std::filesystem::exists(backup(i), ec))
                std::filesystem::rename(backup(i), backup(i + 1), ec);
        }
        std::filesystem::rename(path_, backup(1), ec);
    } else {
        std::filesystem::resize_file(path_, 0, ec);
    }
    open_locked();
}

void RotatingFile::write(std::string_view entry) {
    std::string line;
    line.reserve(entry.size() + 1);
    line.append(entry);
    line.push_back('\n');

    std::lock_guard lock(mutex_);
    if (!fd_.valid()) open_locked();
    if (!fd_.valid()) return;
    if (max_bytes_ > 0) {
        // The size comes from the file itself, not from a counter: the
        // system log is also written through the standard-error descriptor.
        const std::int64_t size = append_file::size(fd_.get());
        // An empty file is not rotated, so an entry larger than the limit is still written.
        if (size > 0 && static_cast<std::uint64_t>(size) + line.size() >= max_bytes_) {
            rotate_locked();
            if (!fd_.valid()) return;
        }
    }
    append_file::write_all(fd_.get(), line);
}

}  // namespace tandril
