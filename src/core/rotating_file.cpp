/*
 * Appends entries as lines to a file and, when the next one would bring it to the size limit,
 * shifts the file into numbered backups and continues in an empty one. write() opens the file on
 * demand, checks its size, rotates if due, then appends, all under one mutex. The _locked methods
 * take no lock themselves, so their caller must hold it. I/O failures are not reported to the
 * caller.
 */
#include "core/rotating_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandril {

RotatingFile::RotatingFile(std::filesystem::path path, std::uint64_t max_bytes, int backup_count,
                           OpenHook on_open)
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      backup_count_(backup_count),
      on_open_(std::move(on_open)) {}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

void RotatingFile::open() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) open_locked();
}

void RotatingFile::open_locked() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Runs for each new descriptor, so also after a rotation, and with the mutex held: the hook
    // must not call open() or write() on this object.
    if (fd_ >= 0 && on_open_) on_open_(fd_);
}

std::filesystem::path RotatingFile::backup(int index) const {
    return path_.string() + "." + std::to_string(index);
}

void RotatingFile::rotate_locked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    if (backup_count_ > 0) {
        std::filesystem::remove(backup(backup_count_), ec);
        // Highest number first, so that no backup overwrites one not yet moved. With three
        // backups: .3 is removed, .2 becomes .3, .1 becomes .2, then the live file becomes .1.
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
    if (fd_ < 0) open_locked();
    if (fd_ < 0) return;
    if (max_bytes_ > 0) {
        // The size comes from the file itself, not from a counter: the
        // system log is also written through the standard-error descriptor.
        struct stat st {};
        // The limit counts the newline: with a limit of 100, a 90-byte file and a 10-byte line
        // rotate. An empty file never does, so an oversized entry is written whole.
        if (::fstat(fd_, &st) == 0 && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) + line.size() >= max_bytes_) {
            rotate_locked();
            if (fd_ < 0) return;
        }
    }
    // write() may take only part of the line; the loop continues with the rest.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace tandril
