/*
 * Supplies the stream's descriptor calls through the C runtime. Binary mode on both opens keeps
 * the runtime from translating line ends, so byte counts and offsets match the file on disk.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "core/files/file_stream.h"

namespace tandril::file_stream_io {

// _O_NOINHERIT: the C runtime's counterpart of close-on-exec.
int open_for_reading(const std::filesystem::path& path) {
    // The C runtime refuses a folder here already (EACCES).
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_for_writing(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

long read_some(int fd, char* buffer, std::size_t size) {
    // _read() returns an int, so one call is capped at 1 GiB: a request for 3 GiB reads at most 1
    // GiB, and the caller goes on from there.
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return ::_read(fd, buffer, chunk);
}

long long seek(int fd, long long offset, SeekFrom from) {
    const int whence = from == SeekFrom::Begin     ? SEEK_SET
                       : from == SeekFrom::Current ? SEEK_CUR
                                                   : SEEK_END;
    // The 64-bit call, since long has 32 bits on Windows and _lseek() could not pass 2 GiB.
    return ::_lseeki64(fd, offset, whence);
}

}  // namespace tandril::file_stream_io
