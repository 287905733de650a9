/*
 * Fills the bundle of services with the agent's real implementations, each wrapped in a
 * std::function member that can be replaced after construction.
 */
#include "editing/edit_services.h"

#include "cloud/cfs.h"
#include "desktop/notify.h"
#include "editing/desktop_rescue.h"
#include "editing/open_file_detection.h"

namespace tandril::editing {

EditSettings edit_settings(const LocalConfig& config) {
    EditSettings settings;
    settings.file_delete_max_timeout = config.file_delete_max_timeout;
    settings.retry_connection_interval = config.retry_connection_interval;
    settings.failed_uploads_folder = failed_uploads_folder();
    return settings;
}

// `step` is not set here and stays empty, which reached() checks before calling it.
EditServices::EditServices(Clock& clock_, storage::Database& db_, cloud::BroldaCache& cfs_,
                           EditSettings settings_)
    : clock(clock_),
      db(db_),
      cfs(cfs_),
      settings(std::move(settings_)),
      file_server([&cfs_](const std::string& user, const std::string& cfs_url) {
          // The capture refers to the cache object itself, not to the parameter, so it stays valid
          // after the constructor returns, but the cache must outlive this object.
          return std::shared_ptr<cloud::FileServer>(cfs_.get_brolda_obj(user, cfs_url));
      }),
      is_open([](const std::filesystem::path& path) { return is_locked(path); }),
      notify([](notify_const::NoticeKind kind, const std::string& filename,
                const std::string& store, const std::string& subtitle,
                const desktop::NotifyData& extra) {
          desktop::send_message(kind, filename, store, subtitle, extra);
      }),
      lock_cache(clock_) {}

}  // namespace tandril::editing
