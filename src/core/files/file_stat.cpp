/*
 * Gives file facts with usable times. sanitized_stat() copies the platform's raw values, passes
 * each time through fixed_time() and writes the times back if one was replaced; get_lastmtime()
 * goes through it too, so even asking for the time can change the file.
 */
#include "core/files/file_stat.h"

#include <ctime>

#include "core/files/raw_stat.h"
#include "core/log/log.h"
#include "core/log/log_tag.h"

namespace tandril {

namespace {
// Whole seconds of `value`, or now when it is below 1 (then `fixed` is set).
std::int64_t fixed_time(std::int64_t value, const char* name, const std::filesystem::path& path,
                        bool& fixed) {
    if (value >= 1) return value;
    log::info("Fixing {0} for {1}", client_const::CTX_UTIL, name, path.string());
    fixed = true;
    return static_cast<std::int64_t>(std::time(nullptr));
}
}  // namespace

FileStat sanitized_stat(const std::filesystem::path& path) {
    const platform::RawStat raw = platform::stat_path(path);
    FileStat st;
    st.mode = raw.mode;
    st.inode = raw.inode;
    st.device = raw.device;
    st.link_count = raw.link_count;
    st.uid = raw.uid;
    st.gid = raw.gid;
    st.size = raw.size;
    // Shared by the three calls below: fixed_time() sets it and does not clear it, so one bad time
    // is enough.
    bool fixed = false;
    st.atime = fixed_time(raw.atime, "atime", path, fixed);
    st.mtime = fixed_time(raw.mtime, "mtime", path, fixed);
    st.ctime = fixed_time(raw.ctime, "ctime", path, fixed);
    // The times are written together: with an mtime of 0, now is stored for it and the others go
    // back as read.
    if (fixed) platform::set_file_times(path, st.atime, st.mtime, st.ctime);
    return st;
}

std::int64_t get_lastmtime(const std::filesystem::path& path) {
    return sanitized_stat(path).mtime;
}

void silent_remove(const std::filesystem::path& path) {
    // The error_code overload reports failures here instead of throwing; a missing file is no
    // error either.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace tandril
