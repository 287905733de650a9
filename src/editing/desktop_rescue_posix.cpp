// The copy half of a move across volumes, with POSIX calls: the copy keeps
// the source's mode and times and reaches the disk before the source goes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/checksum.h"
#include "core/unique_fd.h"
#include "editing/desktop_rescue.h"
#include "editing/stat_times_posix.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void write_all(int fd, const char* data, std::size_t size, const fs::path& target) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write", target);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Removes the half-written copy unless the copy was finished, so that a
// failed rescue never leaves a truncated file under the real name for the
// user to take for the rescued one.
class PartialTarget {
  public:
    explicit PartialTarget(const fs::path& path) : path_(path) {}
    ~PartialTarget() {
        if (!done_) ::unlink(path_.c_str());
    }
    PartialTarget(const PartialTarget&) = delete;
    PartialTarget& operator=(const PartialTarget&) = delete;
    void done() { done_ = true; }

  private:
    fs::path path_;
    bool done_ = false;
};

}  // namespace

void copy_then_remove(const fs::path& source, const fs::path& target) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) fail("open", source);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) fail("stat", source);
    UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (!out.valid()) fail("open", target);
    PartialTarget partial(target);
    std::vector<char> block(path_const::CHECKSUM_BUFFER_SIZE);
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("read", source);
        if (n == 0) break;
        write_all(out.get(), block.data(), static_cast<std::size_t>(n), target);
    }
    // Best effort, like a copy that keeps metadata.
    const auto times = access_and_modification_times(st);
    ::futimens(out.get(), times.data());
    // Closed here so that a failing close (full disk on NFS) is seen.
    if (::fsync(out.get()) != 0 || out.reset() != 0) fail("fsync", target);
    partial.done();
    fs::remove(source);
}

}  // namespace tandril
