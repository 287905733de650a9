#include "editing/platform.h"

#include <cstdint>
#include <system_error>

#include "core/cached.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/log_contexts.h"
#include "core/system_facts.h"
#include "editing/open_files.h"
#include "editing/path_const.h"
#include "editing/unicode_text.h"

namespace tandril {

namespace fs = std::filesystem;

Platform::Platform(Clock& clock, FolderFn temp_folder)
    : clock_(clock), temp_folder_(std::move(temp_folder)) {}

bool Platform::is_file_locked(const fs::path& path) {
    if (!platform::open_files_by_scan()) return platform::folder_holds_open_entry(path);
    std::lock_guard lock(mutex_);
    const double now = clock_.monotonic();
    if (!last_load_ || now - *last_load_ > path_const::OPEN_FILES_RELOAD_TIMEOUT) {
        reload_open_files();
        answers_.clear();
        last_load_ = now;
    }
    // The monitor asks about every file once a second, but an answer only
    // changes with a new scan: resolving links, normalising the name and
    // listing the folder for lock files (tens of microseconds together) are
    // done once per file and scan.
    auto [it, fresh] = answers_.try_emplace(path.string(), false);
    if (fresh) it->second = held_by_scan(path) || platform::editor_lock_file_beside(path);
    return it->second;
}

bool Platform::held_by_scan(const fs::path& path) const {
    const bool by_folder = platform::folder_entry_counts_as_open();
    const auto held = [&](const fs::path& p) {
        return open_files_.count(canonical_path(p.string())) != 0 ||
               (by_folder && open_folders_.count(canonical_path(p.parent_path().string())) != 0);
    };
    if (held(path)) return true;
    // The kernel names files by their real path; the question may come
    // through a symbolic link (a home folder on another disk, macOS /var).
    std::error_code ec;
    const auto real = fs::weakly_canonical(path, ec);
    return !ec && held(real);
}

void Platform::reload_open_files() {
    open_files_.clear();
    open_folders_.clear();
    fs::path folder;
    try {
        folder = temp_folder_();
    } catch (const std::exception& e) {
        // No temporary folder (no home folder): nothing can be open in it.
        log::warn("OSError occured while listing open files. Original exception: {0}",
                  client_const::CTX_UTIL, std::string(e.what()));
        return;
    }
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(folder, ec);
    const std::string prefix = canonical_path(folder.string());
    const std::string real_prefix = ec ? prefix : canonical_path(real.string());
    const auto strictly_below = [](const std::string& path, const std::string& top) {
        const fs::path relative = fs::path(path).lexically_relative(top);
        return !relative.empty() && relative != "." && *relative.begin() != "..";
    };
    platform::scan_open_files([&](const std::string& file) {
        std::string canonical = canonical_path(file);
        if (canonical.rfind(prefix, 0) != 0 && canonical.rfind(real_prefix, 0) != 0) return;
        // An edit folder is a folder below the watched one; the watched
        // folder itself holds no user file, so what is open there (the
        // agent's database, say) says nothing about any file.
        const std::string parent = fs::path(canonical).parent_path().string();
        if (strictly_below(parent, prefix) || strictly_below(parent, real_prefix))
            open_folders_.insert(parent);
        open_files_.insert(std::move(canonical));
    });
}

std::string Platform::get_name() {
    static const auto name = cached([] { return platform::os_family_name(); });
    return name();
}

std::string Platform::get_os_version() {
    static const auto version = cached([] { return platform::os_release(); });
    return version();
}

std::string Platform::get_bitness() {
    return sizeof(std::size_t) * 8 > 32 ? "64bit" : "32bit";
}

bool is_locked(const fs::path& path) {
    static Platform shared(SystemClock::instance(), [] { return get_temp_folder(false); });
    return shared.is_file_locked(path);
}

std::string get_platform_name() {
    return Platform::get_name();
}

}  // namespace tandril
