/*
 * Reads a file's metadata and writes its times back through the POSIX calls. Both functions follow
 * symbolic links, and both turn errno into a filesystem_error that carries the path.
 */
#include "core/files/raw_stat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tandril::platform {

RawStat stat_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::filesystem::filesystem_error("stat", path,
                                                std::error_code(errno, std::generic_category()));
    RawStat out;
    // Holds the file type bits along with the permission bits.
    out.mode = st.st_mode;
    out.inode = st.st_ino;
    out.device = st.st_dev;
    out.link_count = st.st_nlink;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.size = static_cast<std::uint64_t>(st.st_size);
    // st_atime and friends are the whole seconds on every POSIX system
    // (Linux and macOS name the nanosecond fields differently).
    out.atime = static_cast<std::int64_t>(st.st_atime);
    out.mtime = static_cast<std::int64_t>(st.st_mtime);
    out.ctime = static_cast<std::int64_t>(st.st_ctime);
    out.regular = S_ISREG(st.st_mode);
    return out;
}

// The third time goes unused: POSIX has no call to set the change time, and the system renews it
// itself when the other two are written.
void set_file_times(const std::filesystem::path& path, std::int64_t atime, std::int64_t mtime,
                    std::int64_t) {
    // utimensat() expects access time first, then modification time. The nanoseconds are zero
    // because RawStat keeps whole seconds.
    const timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::filesystem::filesystem_error("utime", path,
                                                std::error_code(errno, std::generic_category()));
}

}  // namespace tandril::platform
