#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/log/append_file.h"

namespace tandril::append_file {

int open(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

std::int64_t size(int fd) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const unsigned chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
        const int n = ::_write(fd, bytes.data(), chunk);
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void redirect_stderr(int fd) {
    std::fflush(stderr);
    ::_dup2(fd, 2);
}

void release_stderr() {
    // A file open through the C runtime cannot be renamed (it is not shared
    // for deletion), so standard error lets go of it for the moment of the
    // rotation.
    std::fflush(stderr);
    const int nul = ::_wopen(L"NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (nul < 0) return;
    ::_dup2(nul, 2);
    ::_close(nul);
}

int duplicate_stderr() {
    // CRT descriptors are not inherited unless a child is started with them.
    return ::_dup(2);
}

}  // namespace tandril::append_file
