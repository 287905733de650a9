/*
 * Pairs the database rows with live file objects and shares those objects between threads. An
 * added file enters the token index straight away but the walked map only when get_tandril_files
 * merges the queues; a removed file leaves both at that merge. Adding and deleting change the
 * database first, so an exception there leaves the queues and the index as they were.
 */
#include "editing/file_store.h"

#include <algorithm>

#include "core/log/log.h"
#include "editing/log_tag.h"
#include "storage/db.h"

namespace tandril::editing {

using client_const::CTX_MONITOR;

TandrilFileStore::TandrilFileStore(EditServices& services) : services_(services) {
    std::lock_guard lock(mutex_);
    for (const storage::FileRow& row : services_.db.get_all_files()) {
        // A row that build turns down gets no object, so it is neither walked nor indexed.
        if (auto file = TandrilFile::build(services_, row)) {
            log::info("Adding to monitor loop: {}", CTX_MONITOR, file->description());
            walked_[file->local_path()] = std::move(file);
        }
    }
    rebuild_index();
}

std::uint32_t TandrilFileStore::add_file(const std::string& local_path, const std::string& cfs_path,
                                         std::int64_t local_user_id, storage::FileStatus status,
                                         std::optional<std::string> checksum) {
    storage::FileFields fields;
    fields.status = status;
    fields.checksum = std::move(checksum);
    const std::uint32_t token = services_.db.add_file(local_path, cfs_path, local_user_id, fields);
    const auto row = services_.db.get_file(local_path, local_user_id);
    std::lock_guard lock(mutex_);
    log::info("Register Add {!r} in TandrilFileStore", CTX_MONITOR, local_path);
    if (!row) return token;
    if (auto file = TandrilFile::build(services_, *row)) {
        // The index copies the pointer before the queue takes it by move; the other way round, the
        // token would be read through an empty pointer.
        index_[file->local_file_token()] = file;
        add_queue_.push_back(std::move(file));
    }
    return token;
}

void TandrilFileStore::delete_file(const std::string& local_path, std::int64_t local_user_id) {
    services_.db.delete_file(local_path, local_user_id);
    log::info("Registering Rm {!r} in TandrilFileStore", CTX_MONITOR, local_path);
    std::lock_guard lock(mutex_);
    // Until the merge the file's token still answers polls.
    remove_queue_.push_back(local_path);
}

std::vector<std::shared_ptr<TandrilFile>> TandrilFileStore::get_tandril_files() {
    {
        std::lock_guard lock(mutex_);
        if (!add_queue_.empty() || !remove_queue_.empty()) {
            bool removed = false;
            // Removals go before additions: if a walked path with token 1 is deleted and added
            // again as token 2, the old object goes first and the new one takes its place. In the
            // other order the new one would be skipped as a duplicate and the old one then erased.
            for (const std::string& path : remove_queue_) removed |= walked_.erase(path) > 0;
            if (removed) {
                std::string queue;
                for (const std::string& path : remove_queue_)
                    queue += (queue.empty() ? "" : ", ") + FormatValue(path).repr();
                log::info("Removing from monitor loop: {0}", CTX_MONITOR, "[" + queue + "]");
            }
            for (auto& file : add_queue_) {
                if (walked_.count(file->local_path()) != 0) {
                    log::info("File {0} already in monitor loop", CTX_MONITOR, file->description());
                    continue;
                }
                log::info("Adding to monitor loop: {}", CTX_MONITOR, file->description());
                walked_[file->local_path()] = file;
            }
            rebuild_index();
            add_queue_.clear();
            remove_queue_.clear();
        }
    }
    // The caller gets its own shared pointers, in path order, so a later merge cannot destroy a
    // file it still holds.
    std::vector<std::shared_ptr<TandrilFile>> files;
    files.reserve(walked_.size());
    for (const auto& entry : walked_) files.push_back(entry.second);
    return files;
}

std::optional<Json> TandrilFileStore::get_and_clear_webui_refresh_status(std::uint32_t token) {
    std::shared_ptr<TandrilFile> file;
    {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(token);
        if (it == index_.end()) return std::nullopt;
        // Copying the pointer keeps the file alive once the mutex is released, so the call below
        // runs without blocking the store.
        file = it->second;
    }
    return file->webui_refresh_status();
}

// The caller must hold the mutex. Starting from empty drops the tokens of files no longer walked.
void TandrilFileStore::rebuild_index() {
    index_.clear();
    for (const auto& entry : walked_) index_[entry.second->local_file_token()] = entry.second;
}

}  // namespace tandril::editing
