#pragma once
// One file under edit: the in-memory form of its database row, its owner's
// details and file server object, what the monitor last saw of the local
// copy, and the counters of the processing policies.
//
// Threads: the monitor thread alone drives a file (observation, processing,
// finishing). The web page's status polls, on request threads, read and
// clear the refresh flag and read the status; both sit behind the file's UI
// lock, and the time of the last poll is one atomic value. Clean-up builds
// objects of its own and shares only the database rows with the monitor.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/http_client/retry.h"
#include "core/text/json_text.h"
#include "editing/edit_services.h"
#include "editing/local_file_status.h"
#include "storage/db_rows.h"

namespace tandril::cloud {
class FileServer;
struct ReplyForLog;
struct UploadAnswer;
}  // namespace tandril::cloud

namespace tandril::editing {

// Every 60th run looks for other files saved into the edit folder.
inline constexpr int PRESERVE_UNEXPECTED_POLICY_INTERVAL = 60;
inline constexpr const char* STORE_NAME = "Brolda";

// What one processing run came to.
enum class RunOutcome {
    Keep,      // the file stays under edit
    Finished,  // the work is on the server and the local copy is gone
    GaveUp,    // given up: what the server did not get is on the Desktop
};

class TandrilFile {
  public:
    using FileStatus = storage::FileStatus;
    using RefreshFlag = storage::RefreshFlag;

    // The nine values of the row; the owner stays unknown until
    // set_brolda_obj(). `services` must outlive the file.
    TandrilFile(EditServices& services, const storage::FileRow& row);

    // The file with its owner attached, or nothing (logged) when the row is
    // unusable; a row whose owner is missing is deleted on the way.
    static std::shared_ptr<TandrilFile> build(EditServices& services, const storage::FileRow& row);

    // Attaches the owner's details and file server. On failure the row is
    // deleted and the error raised again.
    void set_brolda_obj();
    bool set_brolda_domain(const storage::UserRow& user);

    // --- predicates ---
    bool is_open_for_edit() const;
    bool is_modified() const;
    bool is_lock_required() const;
    bool is_locked_in_fs() const;
    bool is_lock_released() const;
    bool is_uploaded() const;
    bool is_ready_for_cleanup() const;
    bool is_lock_refresh_required() const;
    bool is_very_old() const;
    // True when the page has taken the pending refresh, or has not polled
    // for UI_REFRESH_WAIT_TIMEOUT (then the flag is dropped).
    bool is_refreshed_in_fs();
    // Whether the back-off wait after failed server calls is over.
    bool is_retry_due() const { return push_retry_.wait(0); }

    // Observes the local copy; true when anything changed.
    bool update_local_file_status();
    // The web page's poll: moves last_ui_check, takes the refresh flag.
    bool get_and_clear_fs_refresh();
    // {"token", "status", "modified"} for the status poll.
    Json webui_refresh_status();
    // Writes the row's six changeable columns.
    void commit_state();

    // --- one processing run (monitor thread) ---
    // Anything but Keep: the file's row and object are to go. Lets
    // http::ConnectionError through; other errors propagate too.
    RunOutcome process_file();
    // The offline notice for a saved state not yet on the server.
    void notify_offline();

    // Removes the local copy and its edit folder, in give-up mode moving
    // unsent work to the Desktop first; false when something stayed behind.
    bool process_delete(bool give_up = false);
    // True when the local copy exists and its content differs from what the
    // server was last given. Modification times are whole seconds, so a save
    // in the same second as the uploaded one is invisible to them.
    bool has_unsent_content() const;

    // "TandrilFile: <'local', 'fs', status>".
    std::string description() const;

    // --- what the file holds; the monitor thread changes it ---
    const std::string& local_path() const { return local_path_; }
    const std::string& cfs_path() const { return cfs_path_; }
    std::int64_t local_user_id() const { return local_user_id_; }
    std::uint32_t local_file_token() const { return local_file_token_; }
    // The two values the status poll shares (behind the UI lock).
    FileStatus status() const;
    RefreshFlag fs_refresh() const;
    // The modification time and checksum of the content the server holds.
    std::int64_t mtime() const { return mtime_; }
    const std::string& checksum() const { return checksum_; }
    const storage::HeldLock& lock() const { return lock_; }
    // The owner's file server; null until set_brolda_obj() worked.
    const std::shared_ptr<cloud::FileServer>& brolda_obj() const { return brolda_obj_; }
    const std::string& username() const { return username_; }
    const std::string& domain() const { return domain_; }
    const LocalFileStatus& local_file_status() const { return local_file_status_; }
    bool push_forbidden() const { return push_forbidden_; }
    const http::Retry& push_retry() const { return push_retry_; }

  private:
    struct LockOutcome {
        storage::HeldLock lock;
        RefreshFlag flag = RefreshFlag::None;
        bool success = false;
    };

    void set_status(FileStatus status);
    void set_fs_refresh(RefreshFlag flag);

    // The local copy is missing: given up once it has been for 60 s.
    RunOutcome missing_file_policy();
    // After failed server calls: wait, or give up once the retries are spent.
    RunOutcome back_off_policy();
    void upload_file_policy();
    // Whether the clock is past the second of `file_mtime`, so that a later
    // write shows as another modification time.
    bool is_past_second(std::int64_t file_mtime) const;
    // Copies the local copy to `copy`; the SHA-224 of its bytes, or nothing
    // (and no copy) when it could not be read, holds no bytes, or changed
    // from the observed time and size while it was read.
    std::optional<std::string> make_upload_copy(const std::filesystem::path& copy);
    void process_push(const std::filesystem::path& copy, std::int64_t observed_mtime,
                      const std::string& new_checksum);
    // The server keeps the upload copy's content as its newest version.
    void upload_done(const cloud::ReplyForLog& reply, std::int64_t observed_mtime,
                     const std::string& new_checksum);
    // The server answered and did not keep it: back off, and give up at once
    // on a refusal the user cannot change once the file is settled.
    void upload_refused(const cloud::UploadAnswer& answer);
    bool retain_lock_policy();
    LockOutcome lock_file_call();
    bool release_lock_policy();
    bool register_lock_unlock_failed(const char* action);

    // --- finishing and rescue (file_finishing.cpp) ---
    bool delete_local_file_policy();
    void preserve_unexpected_files_policy();
    bool move_non_uploaded_files(bool exclude_local_file = false);
    // Moves the unsent work to the Desktop and removes the edit folder; false
    // when something stayed behind (the file must then stay under edit).
    bool give_up_processing();
    bool move_to_desktop_and_notify(const std::filesystem::path& file);
    std::string desktop_target(const std::filesystem::path& file) const;
    void notify_rescued(const std::filesystem::path& file) const;
    // The upload retries are spent while an application has the file open:
    // the file stays under edit, and its unsent content is copied to the
    // Desktop (each state once).
    void keep_under_open_application();
    // The last copy made by keep_under_open_application() holds exactly
    // what the local copy holds.
    bool is_on_desktop_already() const;
    void notify(notify_const::NoticeKind kind, const std::string& subtitle = "",
                const desktop::NotifyData& extra = {}) const;
    std::string base_name() const;

    EditServices& services_;
    // The row's identity.
    std::string local_path_;
    std::string cfs_path_;
    std::int64_t local_user_id_ = 0;
    std::uint32_t local_file_token_ = 0;
    // The row's changeable values; status and refresh flag are shared with
    // the status poll under ui_mutex_.
    std::int64_t mtime_ = 0;
    std::string checksum_;
    storage::HeldLock lock_;
    mutable std::mutex ui_mutex_;
    FileStatus status_;
    RefreshFlag fs_refresh_;
    std::atomic<double> last_ui_check_;

    // The owner.
    std::shared_ptr<cloud::FileServer> brolda_obj_;
    std::string username_;
    std::string domain_;
    std::string store_name_;
    std::string storage_type_;

    // What the processing policies go by.
    LocalFileStatus local_file_status_;
    // False while the last server call failed in a way that calls for back-off.
    bool push_success_ = true;
    // The last upload was refused (unauthorised, forbidden or prohibited).
    bool push_forbidden_ = false;
    std::int64_t offline_notification_sent_tm_ = 0;
    // Failed lock and unlock attempts; spent, it turns locking off.
    http::Retry lock_retry_;
    // Back-off after failed server calls; spent, the file is given up.
    http::Retry push_retry_;
    std::int64_t processing_counter_ = 0;
    // Where keep_under_open_application() last copied the local copy to.
    std::optional<std::filesystem::path> rescued_copy_;
};

}  // namespace tandril::editing
