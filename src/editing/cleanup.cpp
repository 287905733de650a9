#include "editing/cleanup.h"

#include <filesystem>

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

}  // namespace tandril::editing
