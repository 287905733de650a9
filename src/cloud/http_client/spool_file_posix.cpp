/*
 * Opens a transfer's files with POSIX calls and reads them back by position. Both creating
 * functions hand their descriptor to a UniqueFd, while read_at() borrows a plain one and leaves
 * its file offset alone, since pread takes the position as an argument.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "cloud/http_client/spool_file.h"

namespace tandril::http {

namespace {
std::filesystem::path temp_folder() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : dir;
}
}  // namespace

// Linux makes the file without a name at all (O_TMPFILE); elsewhere, or on
// a file system without it, the name is removed right after creation.
UniqueFd anonymous_temp_file() {
    const std::filesystem::path dir = temp_folder();
#ifdef O_TMPFILE
    UniqueFd unnamed(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Any failure here, not only a missing O_TMPFILE, falls through to the named file below.
    if (unnamed.valid()) return unnamed;
#endif
    std::string name = (dir / "tandril-body-XXXXXX").string();
    // mkostemp fills in the six X in place, so `name` is the real path that unlink needs.
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid()) ::unlink(name.c_str());
    return fd;
}

UniqueFd create_partial_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    return fd;
}

std::size_t read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read");
        // Zero means end of file: 64 bytes asked at offset 60 of a 100-byte file give 40, then 0,
        // and 40 is returned.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace tandril::http
