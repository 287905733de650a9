// The durable copy of a rescue (the copy half of a move across volumes, or a
// copy of a file that stays in use), with POSIX calls: the copy keeps the
// source's mode and times and reaches the disk before it takes its name.
//
// The copy is written under a hidden name beside the target and takes the
// target's name only once it is complete and on disk. An agent killed
// half-way runs no destructor, and a truncated file left under the real name
// would pass for the rescued work; the hidden leftover of such a kill is
// replaced by the next rescue to the same name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "core/files/checksum.h"
#include "core/files/unique_fd.h"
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

// The hidden name goes when the copy fails or once the copy has its real
// name (which keeps the data).
class PartialCopy {
  public:
    explicit PartialCopy(fs::path path) : path_(std::move(path)) {}
    ~PartialCopy() { ::unlink(path_.c_str()); }
    PartialCopy(const PartialCopy&) = delete;
    PartialCopy& operator=(const PartialCopy&) = delete;

  private:
    fs::path path_;
};

// Gives the finished copy its real name without ever replacing a file that
// took the name meanwhile: link() refuses a name that exists. A file system
// without hard links (FAT on a removable disk) gets a rename after a last
// look instead.
void publish(const fs::path& partial, const fs::path& target) {
    if (::link(partial.c_str(), target.c_str()) == 0) return;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) fail("link", target);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        fail("link", target);
    }
    if (::rename(partial.c_str(), target.c_str()) != 0) fail("rename", target);
}

}  // namespace

void copy_durably(const fs::path& source, const fs::path& target, const RescueStep& step) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) fail("open", source);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) fail("stat", source);
    // Nothing to do when the name is taken already (the move never
    // overwrites); publish() looks again at the end.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        errno = EEXIST;
        fail("open", target);
    }
    const fs::path partial = partial_copy_path(target);
    ::unlink(partial.c_str());  // the leftover of a rescue killed half-way
    UniqueFd out(
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (!out.valid()) fail("open", partial);
    const PartialCopy cleanup(partial);
    if (step) step("rescue:copying");
    std::vector<char> block(path_const::CHECKSUM_BUFFER_SIZE);
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("read", source);
        if (n == 0) break;
        write_all(out.get(), block.data(), static_cast<std::size_t>(n), partial);
    }
    // Best effort, like a copy that keeps metadata.
    const auto times = access_and_modification_times(st);
    ::futimens(out.get(), times.data());
    // Closed here so that a failing close (full disk on NFS) is seen.
    if (::fsync(out.get()) != 0 || out.reset() != 0) fail("fsync", partial);
    publish(partial, target);
    if (step) step("rescue:copied");
}

}  // namespace tandril
