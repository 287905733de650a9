#pragma once
// What the editing engine needs from the rest of the agent, handed to the
// file store, every file under edit and the monitor through one object, so
// that tests run the same code with a manual clock, a private failed-uploads
// folder and their own notification list.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/config/config.h"
#include "core/os/clock.h"
#include "desktop/notify_const.h"
#include "desktop/notify_queue.h"
#include "editing/lock_cache.h"

namespace tandril::storage {
class Database;
}
namespace tandril::cloud {
class BroldaCache;
class FileServer;
}  // namespace tandril::cloud

namespace tandril::editing {

struct EditSettings {
    // A local copy not modified for this long is removed at start-up even if
    // its lock was never released.
    std::int64_t file_delete_max_timeout = client_const::FILE_DELETE_MAX_TIMEOUT;
    // The longest back-off wait between failed server calls of one file.
    std::int64_t retry_connection_interval = client_const::RETRY_CONNECTION_INTERVAL;
    // Where work that cannot be uploaded is moved (the Desktop folder).
    std::filesystem::path failed_uploads_folder;
};

// The agent's settings: the configuration's two keys and the Desktop folder.
EditSettings edit_settings(const LocalConfig& config);

// send_message's shape: kind, file name, store, subtitle, extra values.
using Notifier = std::function<void(notify_const::NoticeKind kind, const std::string& filename,
                                    const std::string& store, const std::string& subtitle,
                                    const desktop::NotifyData& extra)>;
// Whether an application holds the local copy open.
using OpenFileProbe = std::function<bool(const std::filesystem::path& path)>;
// Called with the name of each durable step of an upload, a lock, a delete
// or a rescue just before it is taken ("upload:copying", "upload:copied",
// ...). The agent leaves it empty; the crash tests end the process there,
// and the edit tests change the file there.
using StepHook = std::function<void(std::string_view step)>;
// The file server of a (user name, server URL) pair; throws when there is none.
using FileServerSource = std::function<std::shared_ptr<cloud::FileServer>(
    const std::string& user, const std::string& cfs_url)>;

struct EditServices {
    Clock& clock;
    storage::Database& db;
    cloud::BroldaCache& cfs;
    EditSettings settings;
    // The pair's object of `cfs`; tests put a stand-in server here.
    FileServerSource file_server;
    OpenFileProbe is_open;
    Notifier notify;
    LockCache lock_cache;
    StepHook step;

    EditServices(Clock& clock, storage::Database& db, cloud::BroldaCache& cfs,
                 EditSettings settings);
    EditServices(const EditServices&) = delete;
    EditServices& operator=(const EditServices&) = delete;

    void reached(std::string_view step_name) const {
        if (step) step(step_name);
    }
};

}  // namespace tandril::editing
