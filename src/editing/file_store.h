#pragma once
// The files under edit, shared by the web API (which adds and removes files
// and polls their refresh status) and the monitor (which walks them).
//
// Additions and removals wait in queues and are merged at the start of the
// monitor's next walk, so a running walk is never disturbed; a new file's
// token is indexed at once, so the page can poll it before the monitor has
// picked the file up. The walked set belongs to the monitor thread; the
// store mutex guards the queues and the token index.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text/json_text.h"
#include "editing/edit_services.h"
#include "editing/tandril_file.h"

namespace tandril::editing {

class TandrilFileStore {
  public:
    // Loads every row of the database (after the start-up clean-up).
    explicit TandrilFileStore(EditServices& services);

    // Records a downloaded local copy and queues it; returns its new file
    // token (also when its owner could not be attached: the row is then gone
    // and the token never answers a poll). Without a checksum the file is
    // read for it. Database errors reach the caller.
    std::uint32_t add_file(const std::string& local_path, const std::string& cfs_path,
                           std::int64_t local_user_id,
                           storage::FileStatus status = storage::FileStatus::Downloaded,
                           std::optional<std::string> checksum = std::nullopt);
    // Deletes the row now; the file leaves the walk at the next merge.
    void delete_file(const std::string& local_path, std::int64_t local_user_id);

    // The walked files after merging the queues. Monitor thread only.
    std::vector<std::shared_ptr<TandrilFile>> get_tandril_files();

    // {"token", "status", "modified"}, or nothing for an unknown token.
    std::optional<Json> get_and_clear_webui_refresh_status(std::uint32_t token);

  private:
    void rebuild_index();

    EditServices& services_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TandrilFile>> walked_;  // by local path
    std::unordered_map<std::uint32_t, std::shared_ptr<TandrilFile>> index_;
    std::vector<std::shared_ptr<TandrilFile>> add_queue_;
    std::vector<std::string> remove_queue_;
};

}  // namespace tandril::editing
