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
#include "core/json_text.h"
#include "editing/edit_services.h"
#include "editing/local_file_status.h"
#include "storage/db_rows.h"

namespace tandril::cloud {
class FileServer;
struct ReplyForLog;
}  // namespace tandril::cloud

namespace tandril::editing {

// Every 60th run looks for other files saved into the edit folder.
inline constexpr int PRESERVE_UNEXPECTED_POLICY_INTERVAL = 60;
inline constexpr const char* DUMMY_TOKEN = "DUMMY_TOKEN";
inline constexpr const char* STORE_NAME = "Brolda";

class TandrilFile {
  public:
    // The nine values of the row; the owner stays unknown until
    // set_brolda_obj(). `services` must outlive the file.
    TandrilFile(EditServices& services, const storage::FileRow& row);

    // The file with its owner attached, or nothing (logged) when the row is
    // unusable; a row whose owner is missing is deleted on the way.
    static std::shared_ptr<TandrilFile> build(EditServices& services, const storage::FileRow& row);

    // Attaches the owner's details and file server object. On failure the
    // row is deleted and the error raised again.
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

    // Observes the local copy; true when anything changed.
    bool update_local_file_status();
    // The web page's poll: moves last_ui_check, takes the refresh flag.
    bool get_and_clear_fs_refresh();
    // {"token", "status", "modified"} for the status poll.
    Json webui_refresh_status();
    // Writes the row's six changeable columns.
    void commit_state();

    // --- one processing run (monitor thread) ---
    // Throws DiscardFileException when the file is finished; lets
    // http::ConnectionError through; other errors propagate too.
    void process_file();
    // The offline notice for a saved state not yet on the server.
    void notify_offline();

    // --- finishing and rescue ---
    bool delete_local_file_policy();
    void preserve_unexpected_files_policy();
    bool process_delete(bool give_up = false);
    bool move_non_uploaded_files(bool exclude_local_file = false);
    // Moves the unsent work to the Desktop and removes the edit folder; false
    // when something stayed behind (the file must then stay under edit).
    bool give_up_processing();
    // True when the local copy exists and its content differs from what the
    // server was last given. Modification times are whole seconds, so a save
    // in the same second as the uploaded one is invisible to them.
    bool has_unsent_content() const;

    // "TandrilFile: <'local', 'fs', status>".
    std::string str() const;

    // --- identity and row values ---
    const std::string& local_path() const { return local_path_; }
    const std::string& fs_path() const { return fs_path_; }
    std::int64_t local_user_id() const { return local_user_id_; }
    std::uint32_t local_file_token() const { return local_file_token_; }
    std::string status() const;
    std::string fs_refresh() const;
    void set_status(const std::string& status);
    void set_fs_refresh(const std::string& flag);

    // Values of the row and the owner; monitor thread only.
    std::int64_t mtime = 0;
    std::string checksum;
    std::string lock_token;
    std::shared_ptr<cloud::FileServer> brolda_obj;
    std::string username;
    std::string domain;
    std::string store_name;
    std::string storage_type;

    LocalFileStatus local_file_status;
    bool push_success = true;
    bool push_forbidden = false;
    std::int64_t offline_notification_sent_tm = 0;
    http::Retry lock_retry;
    http::Retry push_retry;
    std::int64_t processing_counter = 0;

  private:
    struct LockOutcome {
        std::string token;
        std::string flag;
        bool success = false;
    };

    bool is_local_file_available();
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
    bool retain_lock_policy();
    LockOutcome lock_file_call();
    bool release_lock_policy();
    bool register_lock_unlock_failed(const char* action);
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
    void notify(int kind, const std::string& subtitle = "",
                const desktop::NotifyData& extra = {}) const;
    std::string base_name() const;

    EditServices& services_;
    // Where keep_under_open_application() last copied the local copy to.
    std::optional<std::filesystem::path> rescued_copy_;
    std::string local_path_;
    std::string fs_path_;
    std::int64_t local_user_id_ = 0;
    std::uint32_t local_file_token_ = 0;

    mutable std::mutex ui_mutex_;
    std::string status_;
    std::string fs_refresh_;
    std::atomic<double> last_ui_check_;
};

}  // namespace tandril::editing
