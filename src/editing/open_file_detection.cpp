#include "editing/open_file_detection.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/config/folders.h"
#include "core/log/log.h"
#include "core/log/log_tag.h"
#include "editing/path_const.h"
#include "editing/unicode_text.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

// Whether canonical_path(raw) may begin with `canonical_prefix`, judged from
// the bytes alone: a scan meets every open file and program path of every
// process, nearly all of them elsewhere, and the normalisation costs far
// more than this look. ASCII is only lowered by it, and an ASCII byte
// never combines with the next one, so an ASCII byte that differs settles
// it; anything else is left to the full comparison.
bool may_begin_with(const std::string& raw, const std::string& canonical_prefix) {
    for (std::size_t i = 0; i < canonical_prefix.size(); ++i) {
        const auto want = static_cast<unsigned char>(canonical_prefix[i]);
        if (i >= raw.size()) return want >= 0x80;
        const auto got = static_cast<unsigned char>(raw[i]);
        if (got >= 0x80 || want >= 0x80) return true;
        const unsigned char lowered = got >= 'A' && got <= 'Z' ? got - 'A' + 'a' : got;
        if (lowered != want) return false;
    }
    return true;
}

}  // namespace

Platform::Platform(Clock& clock, FolderFn temp_folder)
    : clock_(clock), temp_folder_(std::move(temp_folder)) {}

bool Platform::is_file_locked(const fs::path& path) {
    if (!platform::open_files_by_scan()) return platform::folder_holds_open_entry(path);
    std::lock_guard lock(mutex_);
    const double now = clock_.monotonic();
    if (!last_load_ || now - *last_load_ > path_const::OPEN_FILES_RELOAD_TIMEOUT) {
        reload_open_files();
        questions_.clear();
        last_load_ = now;
    }
    Question& asked = question(path);
    // Emacs holds nothing and names itself only in its lock link, which it
    // removes at every save: look at every question, not only at scans.
    if (const auto owner = platform::editor_lock_owner(asked.lock_path)) {
        Holders& holders = file_holders_[asked.files.front()];
        if (std::find(holders.begin(), holders.end(), *owner) == holders.end())
            holders.push_back(*owner);
        asked.held = true;
    }
    return asked.held;
}

void Platform::rescan_at_next_question() {
    std::lock_guard lock(mutex_);
    last_load_.reset();
}

Platform::Question& Platform::question(const fs::path& path) {
    // The monitor asks about every file once a second, but the answer only
    // changes with a scan (or an Emacs lock): resolving links and
    // normalising the name (tens of microseconds together) are done once
    // per file and scan.
    auto [it, fresh] = questions_.try_emplace(path.string());
    Question& asked = it->second;
    if (!fresh) return asked;
    const bool by_folder = platform::folder_entry_counts_as_open();
    const auto add = [&](const fs::path& p) {
        asked.files.push_back(canonical_path(p.string()));
        if (by_folder) asked.folders.push_back(canonical_path(p.parent_path().string()));
    };
    add(path);
    // The kernel names files by their real path; the question may come
    // through a symbolic link (a home folder on another disk, macOS /var).
    std::error_code ec;
    const auto real = fs::weakly_canonical(path, ec);
    if (!ec && real != path) add(real);
    asked.lock_path = platform::editor_lock_path(path);
    const auto any_in = [](const std::vector<std::string>& names,
                           const std::unordered_map<std::string, Holders>& holders) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& name) { return holders.count(name) != 0; });
    };
    asked.held = any_in(asked.files, file_holders_) || any_in(asked.folders, folder_holders_);
    return asked;
}

void Platform::reload_open_files() {
    if (!platform::holders_outlive_their_hold()) {
        file_holders_.clear();
        folder_holders_.clear();
    }
    // The start of every process this scan met with a file of the folder
    // (nothing: it ended meanwhile), read once per process and scan.
    std::unordered_map<long, std::optional<std::uint64_t>> seen;
    fs::path folder;
    try {
        folder = temp_folder_();
    } catch (const std::exception& e) {
        // No temporary folder (no home folder): nothing can be open in it.
        log::warn("OSError occured while listing open files. Original exception: {0}",
                  client_const::CTX_UTIL, std::string(e.what()));
        forget_ended(seen);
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
    const auto remember = [](Holders& holders, const platform::ProcessId& id) {
        if (std::find(holders.begin(), holders.end(), id) == holders.end()) holders.push_back(id);
    };
    platform::scan_processes([&](long pid, const std::string& file, platform::Use use) {
        if (!may_begin_with(file, prefix) && !may_begin_with(file, real_prefix)) return;
        std::string canonical = canonical_path(file);
        if (canonical.rfind(prefix, 0) != 0 && canonical.rfind(real_prefix, 0) != 0) return;
        // An edit folder is a folder below the watched one; the watched
        // folder itself holds no user file, so what is open there (the
        // agent's database, say) says nothing about any file.
        const std::string parent = fs::path(canonical).parent_path().string();
        const bool in_edit_folder =
            strictly_below(parent, prefix) || strictly_below(parent, real_prefix);
        // A path on a command line may name anything; only one inside an
        // edit folder can be a file under edit.
        if (use == platform::Use::named && !in_edit_folder) return;
        auto [it, fresh] = seen.try_emplace(pid);
        if (fresh) it->second = platform::process_start(pid);
        if (!it->second) return;
        const platform::ProcessId id{pid, *it->second};
        if (use == platform::Use::held && in_edit_folder) remember(folder_holders_[parent], id);
        remember(file_holders_[std::move(canonical)], id);
    });
    forget_ended(seen);
}

void Platform::forget_ended(const std::unordered_map<long, std::optional<std::uint64_t>>& seen) {
    // Each remembered process is looked up once, however many files it has.
    std::unordered_map<long, std::optional<std::uint64_t>> starts = seen;
    const auto ended = [&](const platform::ProcessId& id) {
        auto [it, fresh] = starts.try_emplace(id.pid);
        if (fresh) it->second = platform::process_start(id.pid);
        return it->second != id.start;
    };
    for (auto* map : {&file_holders_, &folder_holders_}) {
        for (auto it = map->begin(); it != map->end();) {
            Holders& holders = it->second;
            holders.erase(std::remove_if(holders.begin(), holders.end(), ended), holders.end());
            it = holders.empty() ? map->erase(it) : std::next(it);
        }
    }
}

bool is_locked(const fs::path& path) {
    static Platform shared(SystemClock::instance(), [] { return get_temp_folder(false); });
    return shared.is_file_locked(path);
}

}  // namespace tandril
