/*
 * Does the same work through the Windows C runtime. _read takes no position, so read_at() seeks
 * first and, unlike a positioned read, moves the descriptor's own file position.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "cloud/http_client/spool_file.h"
#include "core/text/random_string.h"

namespace tandril::http {

// _O_TEMPORARY deletes the file when its last descriptor closes, also when
// the process dies.
UniqueFd anonymous_temp_file() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return UniqueFd();
    // The random part keeps names apart; should one exist already, _O_EXCL makes the open fail
    // rather than share that file.
    const std::filesystem::path name = dir / ("tandril-body-" + get_random_string(12));
    return UniqueFd(::_wopen(
        name.c_str(),
        _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED | _O_NOINHERIT,
        _S_IREAD | _S_IWRITE));
}

UniqueFd create_partial_file(const std::filesystem::path& path) {
    // _O_BINARY stops the runtime from turning each "\n" into "\r\n", which would change the
    // downloaded bytes.
    UniqueFd fd(::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE));
    if (!fd.valid())
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    return fd;
}

std::size_t read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
    if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0)
        throw std::system_error(errno, std::generic_category(), "cannot seek");
    std::size_t got = 0;
    while (got < size) {
        // _read returns an int, so one call cannot report more than INT_MAX bytes. With the 1 GiB
        // cap, a 2.5 GiB read takes at least three calls.
        const unsigned chunk =
            size - got > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size - got);
        const int n = ::_read(fd, out + got, chunk);
        if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace tandril::http
