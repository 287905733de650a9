#include "editing/cleanup.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "cloud/http_client/http_const.h"
#include "core/log/log.h"
#include "editing/log_tag.h"
#include "editing/readme_file.h"
#include "editing/tandril_file.h"
#include "storage/db.h"

namespace tandril::editing {

std::vector<std::string> cleanup(EditServices& services) {
    using client_const::CTX_MONITOR;
    std::vector<std::string> busy;
    for (const storage::FileRow& row : services.db.get_all_files()) {
        auto file = TandrilFile::build(services, row);
        if (!file) continue;
        try {
            file->update_local_file_status();
            // A content change within the second of the last upload is as
            // much unsent work as a newer modification time.
            if (file->is_open_for_edit() || file->is_modified() || file->has_unsent_content()) {
                busy.push_back(std::filesystem::path(file->local_path()).filename().string());
            } else if (file->is_lock_released() || file->is_very_old()) {
                log::info("Stale file detected: {0} - deleting", CTX_MONITOR, file->description());
                // A folder that still holds work keeps its row for the monitor.
                if (file->process_delete())
                    services.db.delete_file(file->local_path(), file->local_user_id());
            } else {
                log::warn("Stale file detected: {0} - preserving", CTX_MONITOR,
                          file->description());
            }
        } catch (const std::exception&) {
            log::exception("Cannot cleanup stale file: {0}", CTX_MONITOR, file->description());
        }
    }
    return busy;
}

namespace {

bool is_partial_download(const std::filesystem::path& file) {
    constexpr std::string_view suffix = http::DOWNLOAD_SUFFIX;
    const std::string name = file.filename().string();
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether `folder` holds what an edit start leaves when it is ended before
// its row is written: partial downloads, the downloaded file, the
// information file written after it. A file modified after the
// information file was written, a second file, a folder or a link is not a
// start's, and may be work.
bool holds_only_an_ended_start(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::optional<fs::path> readme;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code type_ec;
        if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) return false;
        if (is_partial_download(path)) continue;
        if (!readme && is_agent_readme(path)) {
            readme = path;
        } else {
            files.push_back(path);
        }
    }
    if (ec || files.size() > 1) return false;
    if (files.empty() || !readme) return true;
    std::error_code file_ec;
    std::error_code readme_ec;
    const auto file_time = fs::last_write_time(files.front(), file_ec);
    const auto readme_time = fs::last_write_time(*readme, readme_ec);
    return !file_ec && !readme_ec && file_time <= readme_time;
}

}  // namespace

// The application is started only once the row is written, and a row is
// removed only after its folder: a folder that no row names is what an edit
// start left when the agent was ended before the row, and never held
// anything of the user's. It is removed when what it holds says so; any
// other folder without a row stays.
void remove_abandoned_downloads(storage::Database& db, const std::filesystem::path& temp_folder) {
    namespace fs = std::filesystem;
    using client_const::CTX_MONITOR;
    std::set<fs::path> claimed;
    for (const storage::FileRow& row : db.get_all_files())
        claimed.insert(fs::path(row.local_path).parent_path().lexically_normal());
    std::error_code ec;
    for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec) ||
            claimed.count(folder.lexically_normal()))
            continue;
        if (!holds_only_an_ended_start(folder)) {
            log::warn("Edit folder without a file under edit: {!r} - preserving", CTX_MONITOR,
                      folder);
            continue;
        }
        log::info("Abandoned download detected: {!r} - deleting", CTX_MONITOR, folder);
        std::error_code remove_ec;
        fs::remove_all(folder, remove_ec);
        if (remove_ec)
            log::warn("Cannot remove {!r}: {}", CTX_MONITOR, folder, remove_ec.message());
    }
}

}  // namespace tandril::editing
