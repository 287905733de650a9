/*
 * The POSIX calls behind the file streams: opening gives a descriptor or -1, and reading gives a
 * byte count, 0 at the end or -1.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_stream.h"

namespace tandril::file_stream_io {

int open_for_reading(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int open_for_writing(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

long read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        // A signal arrived before any byte was read; the call is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

}  // namespace tandril::file_stream_io
