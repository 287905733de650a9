/*
 * Supplies the POSIX descriptor calls beneath the file streams: opening with close-on-exec set in
 * the same step, reading and seeking. Failures come back as -1 with errno left for the caller.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/file_stream.h"

namespace tandril::file_stream_io {

int open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Opening a folder read-only succeeds here, so the type is checked on the descriptor already
    // held, which no rename in between can swap.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after close(), which may itself change errno.
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int open_for_writing(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

long read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        // A signal that arrives before any byte was read restarts the read instead of passing for
        // an error.
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long long seek(int fd, long long offset, SeekFrom from) {
    const int whence = from == SeekFrom::Begin     ? SEEK_SET
                       : from == SeekFrom::Current ? SEEK_CUR
                                                   : SEEK_END;
    return static_cast<long long>(::lseek(fd, static_cast<off_t>(offset), whence));
}

}  // namespace tandril::file_stream_io
