#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/files/file_bytes.h"
#include "core/files/unique_fd.h"
#include "core/text/random_string.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Errors that say "not this way" rather than "not at all".
bool refused_by_system(int code) {
    return code == EBUSY || code == EXDEV || code == EACCES || code == EPERM || code == EROFS;
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write file", path, errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) fail("cannot flush file", path, errno);
}

void close_checked(UniqueFd& fd, const fs::path& path) {
    // A failing close (a full disk on NFS) means the bytes may be lost.
    if (fd.reset() != 0) fail("cannot close file", path, errno);
}

void rewrite_in_place(const fs::path& target, std::string_view bytes) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid()) fail("cannot open file for writing", target, errno);
    write_all(fd.get(), bytes, target);
    close_checked(fd, target);
}

// Makes the rename itself durable. Best effort: the content is safe already
// and some file systems refuse to sync a folder.
void sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// The temporary file beside the target, removed again unless it was renamed
// into place. Its name is hidden and unique per attempt, so concurrent
// writers of the same file never share one; only a file this writer created
// is ever removed.
class TemporaryFile {
  public:
    explicit TemporaryFile(const fs::path& target)
        : path_(target.parent_path() /
                ("." + target.filename().string() + ".tmp-" + get_random_string(8))) {
        fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        error_ = fd_.valid() ? 0 : errno;
    }
    ~TemporaryFile() {
        fd_.reset();
        if (error_ == 0 && !committed_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    UniqueFd& fd() { return fd_; }
    int error() const { return error_; }
    const fs::path& path() const { return path_; }
    void committed() { committed_ = true; }

  private:
    fs::path path_;
    UniqueFd fd_;
    int error_ = 0;
    bool committed_ = false;
};

}  // namespace

void replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& options) {
    const bool keep = options.mode == ReplaceOptions::Mode::KeepTarget;
    const fs::path target = keep ? fs::canonical(path) : path;
    struct stat st {};
    if (keep && ::stat(target.c_str(), &st) != 0) fail("cannot stat file", target, errno);

    TemporaryFile temp(target);
    if (!temp.fd().valid()) {
        if (!options.in_place_fallback || !refused_by_system(temp.error()))
            fail("cannot create file", temp.path(), temp.error());
        rewrite_in_place(target, bytes);
        return;
    }
    // The umask can only have removed bits; set exactly what is wanted.
    const mode_t mode = keep ? (st.st_mode & 07777) : 0600;
    if (::fchmod(temp.fd().get(), mode) != 0)
        fail("cannot set the mode of file", temp.path(), errno);
    // Only root can give the file to another owner; anyone else owns it already.
    if (keep && ::fchown(temp.fd().get(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
        fail("cannot set the owner of file", temp.path(), errno);
    write_all(temp.fd().get(), bytes, temp.path());
    close_checked(temp.fd(), temp.path());
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        const int code = errno;
        if (!options.in_place_fallback || !refused_by_system(code))
            fail("cannot replace file", target, code);
        rewrite_in_place(target, bytes);
        return;
    }
    temp.committed();
    sync_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

void create_private_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) fail("cannot create file", path, errno);
}

std::string read_file_bytes(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) fail("cannot open file", path, errno);
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read file", path, errno);
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace tandril
