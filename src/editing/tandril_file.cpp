/*
 * Carries one file under edit from its database row, through observation of the local copy, back
 * to the row. The constructor copies the row, set_brolda_obj() then attaches the owner, and
 * build() does both and turns a failure into a null pointer. update_local_file_status() feeds
 * local_file_status_, which the predicates weigh against the stored modification time and status,
 * and commit_state() writes the result back. After construction, status and refresh flag are
 * touched only under ui_mutex_, because the status poll reaches them from other threads.
 */
#include "editing/tandril_file.h"

#include <system_error>

#include "cloud/file_server.h"
#include "cloud/identity.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/log/format_value.h"
#include "core/log/log.h"
#include "desktop/notify_const.h"
#include "editing/edit_cycle_const.h"
#include "editing/log_tag.h"
#include "storage/db.h"

namespace tandril::editing {

namespace fs = std::filesystem;
using namespace client_const;

// last_ui_check_ starts at the present time, so a refresh flag loaded from the row gets the full
// UI_REFRESH_WAIT_TIMEOUT before is_refreshed_in_fs() drops it.
TandrilFile::TandrilFile(EditServices& services, const storage::FileRow& row)
    : services_(services),
      local_path_(row.local_path),
      cfs_path_(row.cfs_path),
      local_user_id_(row.local_user_id),
      local_file_token_(row.local_file_token),
      mtime_(row.mtime),
      checksum_(row.checksum),
      lock_(row.lock),
      status_(row.status),
      fs_refresh_(row.refresh),
      last_ui_check_(services.clock.wall()),
      local_file_status_(services.clock, row.local_path),
      lock_retry_(1.0, std::nullopt, MAX_LOCK_ATTEMPTS, &services.clock),
      push_retry_(1.0, static_cast<double>(services.settings.retry_connection_interval),
                  MAX_RETRIES, &services.clock) {}

// Exceptions derived from std::exception end here as a logged null pointer, so callers test the
// result instead of catching.
std::shared_ptr<TandrilFile> TandrilFile::build(EditServices& services,
                                                const storage::FileRow& row) {
    try {
        auto file = std::make_shared<TandrilFile>(services, row);
        file->set_brolda_obj();
        return file;
    } catch (const std::exception&) {
        log::exception("Cannot load TandrilFile: {0}", CTX_MONITOR,
                       "(" + FormatValue(row.local_path).repr() + ", " +
                           FormatValue(row.cfs_path).repr() + ", " +
                           FormatValue(storage::status_text(row.status)).repr() + ", " +
                           std::to_string(row.local_user_id) + ")");
        return nullptr;
    }
}

// A domain that cannot be determined does not stop the load: the result of set_brolda_domain() is
// not examined, and domain_ keeps the value it had.
void TandrilFile::set_brolda_obj() {
    try {
        const auto user = services_.db.get_user_details(local_user_id_);
        // Thrown inside the try block on purpose: a missing owner takes the same path as a failing
        // file server, and the handler below deletes the row.
        if (!user) throw std::runtime_error("no user row " + std::to_string(local_user_id_));
        set_brolda_domain(*user);
        username_ = user->username;
        storage_type_ = user->storage_type;
        store_name_ = STORE_NAME;
        brolda_obj_ = services_.file_server(user->username, user->fs_url);
    } catch (const std::exception& e) {
        log::error("Failed to create brolda_obj: {}", CTX_MONITOR, std::string(e.what()));
        services_.db.delete_file(local_path_, local_user_id_);
        log::info("Cleaned db entry for {!r} {}", CTX_MONITOR, cfs_path_, local_user_id_);
        // Rethrows the original exception with its own type, which build() then logs and turns
        // into null.
        throw;
    }
}

// Returns false both when no host is found and when the lookup throws; in either case domain_ is
// left as it was.
bool TandrilFile::set_brolda_domain(const storage::UserRow& user) {
    try {
        const auto host = cloud::get_brolda_domain(user.fs_url);
        if (!host) {
            log::warn("Cannot find domain name for {!r}", CTX_MONITOR, user.fs_url);
            return false;
        }
        domain_ = *host;
        return true;
    } catch (const std::exception&) {
        log::exception("Cannot set brolda username", CTX_MONITOR);
        return false;
    }
}

// --- predicates ---

bool TandrilFile::is_open_for_edit() const {
    // is_locked() counts only once is_locked_updated() is above zero.
    return local_file_status_.is_locked_updated() > 0 && local_file_status_.is_locked();
}

bool TandrilFile::is_modified() const {
    // Tests for a different time, not a later one: with 100 stored, an observed 90 counts as
    // modified just as 110 does, so restoring an older copy is noticed.
    return local_file_status_.mtime_updated() > 0 && mtime_ != local_file_status_.mtime();
}

// Each predicate names every status, so that a new one is placed in all of
// them (the compiler asks).
bool TandrilFile::is_lock_required() const {
    // Only the two states that neither hold a lock nor have given one up can ask for one, and then
    // only while the local copy is open.
    switch (status()) {
        case FileStatus::Downloaded:
        case FileStatus::Uploaded:
            return is_open_for_edit();
        case FileStatus::Default:
        case FileStatus::Locked:
        case FileStatus::LockedAndUploaded:
        case FileStatus::Unlocked:
        case FileStatus::UnlockedAndUploaded:
        case FileStatus::PendingDelete:
            return false;
    }
    // Reached only by a value outside the enumerators; a default label would silence the
    // compiler's question about a new status.
    return false;
}

bool TandrilFile::is_locked_in_fs() const {
    switch (status()) {
        case FileStatus::Locked:
        case FileStatus::LockedAndUploaded:
            return true;
        case FileStatus::Default:
        case FileStatus::Downloaded:
        case FileStatus::Uploaded:
        case FileStatus::Unlocked:
        case FileStatus::UnlockedAndUploaded:
        case FileStatus::PendingDelete:
            return false;
    }
    return false;
}

bool TandrilFile::is_lock_released() const {
    switch (status()) {
        case FileStatus::Unlocked:
        case FileStatus::UnlockedAndUploaded:
        // PendingDelete counts as released, which lets is_ready_for_cleanup() accept it.
        case FileStatus::PendingDelete:
            return true;
        case FileStatus::Default:
        case FileStatus::Downloaded:
        case FileStatus::Uploaded:
        case FileStatus::Locked:
        case FileStatus::LockedAndUploaded:
            return false;
    }
    return false;
}

bool TandrilFile::is_uploaded() const {
    switch (status()) {
        case FileStatus::Uploaded:
        case FileStatus::UnlockedAndUploaded:
        case FileStatus::LockedAndUploaded:
            return true;
        case FileStatus::Default:
        case FileStatus::Downloaded:
        case FileStatus::Locked:
        case FileStatus::Unlocked:
        case FileStatus::PendingDelete:
            return false;
    }
    return false;
}

bool TandrilFile::is_ready_for_cleanup() const {
    // A released lock is not enough: the local copy must also have been quiet, so that a save just
    // made is not cleaned away.
    return is_lock_released() && local_file_status_.is_not_changed_recently();
}

bool TandrilFile::is_lock_refresh_required() const {
    return services_.lock_cache.need_lock_refresh(local_file_token_);
}

bool TandrilFile::is_very_old() const {
    // The age is wall-clock time minus the file's own modification time, and must exceed the
    // setting. If the setting were 100, a file of time 1000 would not be very old at 1100 but
    // would be at 1101.
    return local_file_status_.mtime_updated() > 0 &&
           services_.clock.wall() - static_cast<double>(local_file_status_.mtime()) >
               static_cast<double>(services_.settings.file_delete_max_timeout);
}

bool TandrilFile::is_refreshed_in_fs() {
    // Held over both the test and the clearing, so a poll cannot take the flag in between. The
    // mutex is not recursive, so fs_refresh_ is used directly here; calling fs_refresh() or
    // set_fs_refresh() would lock it a second time.
    std::lock_guard lock(ui_mutex_);
    if (fs_refresh_ == RefreshFlag::None) return true;
    // The comparison is strict: if the timeout were 30 and the last poll at 100, the flag would
    // still be waited for at 130 and dropped just after.
    if (last_ui_check_.load() + UI_REFRESH_WAIT_TIMEOUT < services_.clock.wall()) {
        log::info("WebUI didn't check status of {0} for {1} sec - disabling UI refresh", CTX_PROC,
                  cfs_path_, UI_REFRESH_WAIT_TIMEOUT);
        fs_refresh_ = RefreshFlag::None;
        return true;
    }
    return false;
}

// --- state shared with the status poll ---

TandrilFile::FileStatus TandrilFile::status() const {
    // The caller gets a copy that another thread may outdate as soon as the lock is released.
    std::lock_guard lock(ui_mutex_);
    return status_;
}

TandrilFile::RefreshFlag TandrilFile::fs_refresh() const {
    std::lock_guard lock(ui_mutex_);
    return fs_refresh_;
}

void TandrilFile::set_status(FileStatus status) {
    std::lock_guard lock(ui_mutex_);
    status_ = status;
}

void TandrilFile::set_fs_refresh(RefreshFlag flag) {
    std::lock_guard lock(ui_mutex_);
    fs_refresh_ = flag;
}

bool TandrilFile::get_and_clear_fs_refresh() {
    // Recorded even when no flag is pending, since the time shows that the page is still polling,
    // not that it took something.
    last_ui_check_.store(services_.clock.wall());
    std::lock_guard lock(ui_mutex_);
    if (fs_refresh_ == RefreshFlag::None) return false;
    // Read before the flag is cleared. Whatever pending value was set is consumed, but only
    // Required is reported as true.
    const bool required = fs_refresh_ == RefreshFlag::Required;
    fs_refresh_ = RefreshFlag::None;
    return required;
}

Json TandrilFile::webui_refresh_status() {
    // Taking the flag is a side effect of building the entry: a second call reports "modified" as
    // false unless the flag was set again meanwhile.
    const bool modified = get_and_clear_fs_refresh();
    Json entry = Json::object();
    entry["token"] = local_file_token_;
    entry["status"] = storage::status_text(status());
    entry["modified"] = modified;
    return entry;
}

// --- observation and persistence ---

bool TandrilFile::update_local_file_status() {
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined is reported as
    // missing, like one that is gone.
    if (!fs::is_regular_file(local_path_, ec)) {
        return local_file_status_.update(std::nullopt, 0, std::nullopt, true);
    }
    const bool open = services_.is_open(local_path_);
    // Stays empty, with size 0, when the stat fails. The update below still passes false as its
    // last argument, which keeps an unreadable file apart from a missing one.
    std::optional<std::int64_t> observed;
    std::uint64_t size = 0;
    try {
        const FileStat st = sanitized_stat(local_path_);
        observed = st.mtime;
        size = st.size;
    } catch (const std::system_error& e) {
        log::warn("Cannot stat file {}: {}", CTX_MONITOR, local_path_, std::string(e.what()));
    }
    return local_file_status_.update(observed, size, open, false);
}

void TandrilFile::commit_state() {
    // Both values are copied once, so the log line and the row agree even if a poll clears the
    // flag while this runs.
    const FileStatus s = status();
    const RefreshFlag flag = fs_refresh();
    // The lock's text is logged as "***" when there is one and as an empty string otherwise, so
    // the log tells whether a lock is held without revealing it.
    log::info("commit_state: {0}", CTX_PROC,
              "(" + FormatValue(local_path_).repr() + ", " + FormatValue(cfs_path_).repr() + ", " +
                  std::to_string(mtime_) + ", " + FormatValue(checksum_).repr() + ", " +
                  FormatValue(storage::status_text(s)).repr() + ", " +
                  FormatValue(storage::refresh_text(flag)).repr() + ", " +
                  FormatValue(lock_.text().empty() ? "" : "***").repr() + ", " +
                  std::to_string(local_user_id_) + ")");
    storage::FileFields fields;
    fields.mtime = mtime_;
    fields.checksum = checksum_;
    fields.status = s;
    fields.refresh = flag;
    fields.lock = lock_;
    services_.db.update_file(local_path_, cfs_path_, local_user_id_, fields);
}

// Reads the whole file to compare content, so a copy saved again with the same bytes has nothing
// unsent although is_modified() may be true.
bool TandrilFile::has_unsent_content() const {
    std::error_code ec;
    if (!fs::is_regular_file(local_path_, ec)) return false;
    const std::string now = get_checksum(local_path_);
    // An unreadable copy is not proof of a change; the mtime rules decide.
    return !now.empty() && now != checksum_;
}

// --- notifications ---

void TandrilFile::notify(notify_const::NoticeKind kind, const std::string& subtitle,
                         const desktop::NotifyData& extra) const {
    services_.notify(kind, base_name(), store_name_, subtitle, extra);
}

std::string TandrilFile::base_name() const {
    return fs::path(local_path_).filename().string();
}

void TandrilFile::notify_offline() {
    if (!is_modified()) return;
    // offline_notification_sent_tm_ holds the modification time last announced, not the time of
    // the notice. After a notice for 500, further calls at 500 stay silent and a save at 501 is
    // announced again.
    if (offline_notification_sent_tm_ >= local_file_status_.mtime()) return;
    offline_notification_sent_tm_ = local_file_status_.mtime();
    notify(notify_const::NoticeKind::UploadFailedOffline);
}

std::string TandrilFile::description() const {
    return "TandrilFile: <" + FormatValue(local_path_).repr() + ", " +
           FormatValue(cfs_path_).repr() + ", " + storage::status_text(status()) + ">";
}

}  // namespace tandril::editing
