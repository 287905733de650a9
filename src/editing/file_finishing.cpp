// The end of an edit: removing the local copy and its edit folder once the
// work is on the server and the web page has seen it, giving a file up, and
// moving whatever could not be uploaded to the failed-uploads folder so that
// no saved byte is ever thrown away.

#include <system_error>

#include "cloud/file_server.h"
#include "cloud/log_tag.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/log/log.h"
#include "desktop/notify_const.h"
#include "editing/desktop_rescue.h"
#include "editing/log_tag.h"
#include "editing/tandril_file.h"
#include "editing/unicode_text.h"
#include "editing/user_files.h"

namespace tandril::editing {

namespace fs = std::filesystem;
using namespace client_const;

bool TandrilFile::delete_local_file_policy() {
    if (is_open_for_edit() || is_modified() || !is_ready_for_cleanup()) return false;
    if (status() != FileStatus::PendingDelete) {
        set_status(FileStatus::PendingDelete);
        commit_state();
    }
    if (!is_refreshed_in_fs()) return false;
    return process_delete();
}

void TandrilFile::preserve_unexpected_files_policy() {
    if (processing_counter_ % PRESERVE_UNEXPECTED_POLICY_INTERVAL != 0) return;
    if (local_file_status_.is_deleted() || is_ready_for_cleanup()) return;
    move_non_uploaded_files(true);
}

bool TandrilFile::process_delete(bool give_up) {
    log::info("process_delete: {!r}, {!r}", CTX_PROC, local_path_, cfs_path_);
    try {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(local_path_, ec))) {
            const std::int64_t current = sanitized_stat(local_path_).mtime;
            // Same time but other bytes: a save within the second of the
            // uploaded one. It is as modified as a save with a new time.
            const bool changed = current != mtime_ || has_unsent_content();
            if (changed && give_up && is_on_desktop_already()) {
                // Copied there while an application still had it open, and
                // not changed since: a second copy would only confuse.
                log::info("Unsent content of {0} is on the Desktop already: {1}", CTX_PROC,
                          local_path_, rescued_copy_->string());
                services_.reached("delete:removing");
                fs::remove(local_path_);
            } else if (changed && give_up) {
                if (!move_to_desktop_and_notify(local_path_)) return false;
            } else if (changed) {
                log::info("File modification detected during delete {0} - postponing operation",
                          CTX_PROC, local_path_);
                if (current == mtime_) {
                    // Invisible to the time comparison: forget the uploaded
                    // time so that the next run's upload policy sends it.
                    mtime_ = 0;
                }
                return false;
            } else {
                services_.reached("delete:removing");
                fs::remove(local_path_);
            }
        } else {
            log::info("Path does not exist {local_path}, continue with cleanup", CTX_PROC,
                      arg("local_path", local_path_));
        }
    } catch (const std::system_error& e) {
        log::warn("Unable to delete: {!r}, {}", CTX_PROC, local_path_, std::string(e.what()));
        return false;
    }
    log::info("Deleted: {!r}", CTX_PROC, local_path_);
    if (!move_non_uploaded_files()) return false;
    services_.reached("delete:folder");
    const fs::path folder = fs::path(local_path_).parent_path();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    log::info("Deleted: {!r}", CTX_PROC, folder);
    return true;
}

bool TandrilFile::move_non_uploaded_files(bool exclude_local_file) {
    const fs::path folder = fs::path(local_path_).parent_path();
    const std::string own = canonical_path(local_path_);
    bool all_moved = true;
    for_each_non_temp_file(
        folder,
        [&](const fs::path& file) {
            if (exclude_local_file && canonical_path(file.string()) == own) return;
            log::info("Found non-uploaded file in {path}", CTX_PROC, arg("path", file));
            if (!move_to_desktop_and_notify(file)) all_moved = false;
        },
        !exclude_local_file);
    return all_moved;
}

// The file's base name under the CFS folder of the edited file: where the
// failed-uploads folder keeps it, whatever subfolder it came from.
std::string TandrilFile::desktop_target(const fs::path& file) const {
    const auto slash = cfs_path_.rfind('/');
    return cfs_path_.substr(0, slash == std::string::npos ? 0 : slash) + "/" +
           file.filename().string();
}

void TandrilFile::notify_rescued(const fs::path& file) const {
    const std::string name = file.filename().string();
    desktop::NotifyData extra;
    extra["cfs_url"] = brolda_obj_ ? brolda_obj_->cfs_url() : domain_;
    services_.notify(notify_const::NoticeKind::MovingToDesktop, name, store_name_,
                     "Tandril could not save " + name, extra);
}

bool TandrilFile::move_to_desktop_and_notify(const fs::path& file) {
    services_.reached("rescue:moving");
    if (!move_to_desktop(services_.settings.failed_uploads_folder, username_ + "@" + domain_, file,
                         desktop_target(file), services_.step))
        return false;
    notify_rescued(file);
    return true;
}

void TandrilFile::keep_under_open_application() {
    if (push_retry_.attempt() == push_retry_.max_retries())
        log::error("Max retries reached, keeping file while it is open: {0}", CTX_API_CFS,
                   cfs_path_);
    log::info("Retry after {0} seconds: {1}", CTX_API_CFS, push_retry_.sleep(),
              brolda_obj_ ? brolda_obj_->cfs_url() : std::string());
    // Each state the server has not got goes to the Desktop once: a copy,
    // since the application may save over the local copy again.
    const std::string content = get_checksum(local_path_);
    if (content.empty() || content == checksum_) return;
    if (rescued_copy_ && get_checksum(*rescued_copy_) == content) return;
    services_.reached("rescue:keeping");
    const auto copy =
        copy_to_desktop(services_.settings.failed_uploads_folder, username_ + "@" + domain_,
                        local_path_, desktop_target(local_path_), services_.step);
    if (!copy) return;
    rescued_copy_ = *copy;
    notify_rescued(local_path_);
}

bool TandrilFile::is_on_desktop_already() const {
    if (!rescued_copy_) return false;
    const std::string copied = get_checksum(*rescued_copy_);
    return !copied.empty() && copied == get_checksum(local_path_);
}

bool TandrilFile::give_up_processing() {
    set_status(FileStatus::PendingDelete);
    lock_ = storage::HeldLock::none();
    commit_state();
    return process_delete(true);
}

}  // namespace tandril::editing
