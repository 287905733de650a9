#include "editing/cleanup.h"

#include <filesystem>
#include <set>
#include <string_view>

#include "cloud/http_client/http_const.h"
#include "core/log/log.h"
#include "editing/log_tag.h"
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

// Whether every entry of `folder` is a partial download; false when it
// cannot be read.
bool holds_only_partial_downloads(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    constexpr std::string_view suffix = http::DOWNLOAD_SUFFIX;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool partial = name.size() > suffix.size() &&
                             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!partial || !it->is_regular_file(ec) || it->is_symlink(ec)) return false;
    }
    return !ec;
}

}  // namespace

// The row is written once the download is complete and the application is
// started only after it, so a folder that no row names and that holds only
// a partial download never held anything of the user's. A folder without a
// row that holds anything else may hold work: it stays.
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
        if (!holds_only_partial_downloads(folder)) {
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
