/*
 * Reads metadata through the C runtime and sets times in one of two ways. A regular file is opened
 * as a Win32 handle, which can take the creation time too; anything else goes through _wutime64(),
 * which knows only access and write time. Each failure ends in fail(), which throws.
 */
#include "core/files/raw_stat.h"

#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace tandril::platform {

namespace {

// The category must match where the code came from, as the same number means different things in
// errno and in GetLastError().
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int code,
                       const std::error_category& category) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, category));
}

// Shifts the epoch, then scales: Unix second 0 becomes 116444736000000000 ticks, split into two
// 32-bit halves. The time must not lie before 1601, where the unsigned count would wrap.
FILETIME to_filetime(std::int64_t unix_seconds) {
    // FILETIME counts 100 ns steps since 1601-01-01.
    const auto ticks = static_cast<ULONGLONG>(unix_seconds + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};

}  // namespace

RawStat stat_path(const std::filesystem::path& path) {
    struct _stat64 st {};
    if (_wstat64(path.c_str(), &st) != 0) fail("stat", path, errno, std::generic_category());
    RawStat out;
    out.mode = st.st_mode;
    out.inode = st.st_ino;
    out.device = st.st_dev;
    out.link_count = st.st_nlink;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.atime = static_cast<std::int64_t>(st.st_atime);
    out.mtime = static_cast<std::int64_t>(st.st_mtime);
    // On Windows this is the creation time, the value set_file_times() takes as `ctime`.
    out.ctime = static_cast<std::int64_t>(st.st_ctime);
    out.regular = (st.st_mode & _S_IFREG) != 0;
    return out;
}

void set_file_times(const std::filesystem::path& path, std::int64_t atime, std::int64_t mtime,
                    std::int64_t ctime) {
    // A missing path counts as not regular, so its error comes from _wutime64() below.
    if (std::filesystem::is_regular_file(path)) {
        std::unique_ptr<void, HandleCloser> handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0,
                                                               nullptr, OPEN_EXISTING,
                                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        // CreateFileW() reports failure with this value and not with null, so the pointer must let
        // go of it or its deleter would pass it to CloseHandle().
        if (handle.get() == INVALID_HANDLE_VALUE) {
            handle.release();
            fail("open", path, static_cast<int>(GetLastError()), std::system_category());
        }
        const FILETIME created = to_filetime(ctime), accessed = to_filetime(atime),
                       written = to_filetime(mtime);
        if (!SetFileTime(handle.get(), &created, &accessed, &written))
            fail("SetFileTime", path, static_cast<int>(GetLastError()), std::system_category());
        return;
    }
    struct __utimbuf64 times {};
    times.actime = atime;
    times.modtime = mtime;
    if (_wutime64(path.c_str(), &times) != 0) fail("utime", path, errno, std::generic_category());
}

}  // namespace tandril::platform
