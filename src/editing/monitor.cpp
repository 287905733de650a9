/*
 * Drives the files under edit in two modes: the active tick observes and processes them, the
 * passive tick observes and notifies. A connection error in the active tick stores the failing
 * file and then marks the watcher offline, which publishes PAUSE. The watcher's thread pings
 * through that stored file until the state turns online again and RESUME is published.
 */
#include "editing/monitor.h"

#include "cloud/file_server.h"
#include "cloud/http_client/exceptions.h"
#include "core/log/log.h"
#include "diagnostics/scope.h"
#include "editing/log_tag.h"
#include "engine/bus.h"

namespace tandril::editing {

using client_const::CTX_MONITOR;

Monitor::Monitor(Bus& bus, TandrilFileStore& store, EditServices& services)
    : TaskHandler(bus), store_(store), throttler_(services.clock) {
    // Created last, because its thread starts at once and its callbacks use this object's members.
    network_ = std::make_unique<NetworkMonitor>(
        services.clock, [this] { return ping(); },
        [this](bool online) { on_network_change(online); });
}

Monitor::~Monitor() {
    // The watcher calls back into this object; it goes first.
    network_.reset();
}

void Monitor::tick_active() {
    for (const auto& file : store_.get_tandril_files()) {
        if (!file->brolda_obj()) continue;
        // The owner's name and domain label were taken from the same user row
        // when the file was built; no URL is parsed here, once a second.
        auto scope = diagnostics::push_scope(file->username(), file->domain(),
                                             file->brolda_obj()->uuid().value_or(""));
        try {
            if (!file->is_retry_due()) continue;
            file->update_local_file_status();
            if (file->process_file() != RunOutcome::Keep)
                store_.delete_file(file->local_path(), file->local_user_id());
        } catch (const http::ConnectionError&) {
            {
                // Stored before set_offline() wakes the watcher, whose ping reads it. The lock
                // ends with this block: ping() takes it while the watcher's own lock is held, so
                // holding it across set_offline() could deadlock.
                std::lock_guard lock(failing_mutex_);
                failing_file_ = file;
            }
            log::info("Going offline", CTX_MONITOR);
            throttler_.reset_offline_notifications();
            network_->set_offline();
            // Ends the walk at the first unreachable server, whereas other exceptions are logged
            // and the next file is tried.
            return;
        } catch (const std::exception&) {
            log::exception("Cannot process {0} continue", CTX_MONITOR, file->description());
        }
    }
}

void Monitor::tick_passive() {
    if (throttler_.skip_fs_update()) return;
    for (const auto& file : store_.get_tandril_files()) {
        file->update_local_file_status();
        file->notify_offline();
    }
}

bool Monitor::ping() {
    std::shared_ptr<TandrilFile> file;
    {
        // Copying the pointer keeps the file alive and lets the request run without this lock.
        std::lock_guard lock(failing_mutex_);
        file = failing_file_;
    }
    // With nothing to ask, the ping counts as good, so the agent can still come back online.
    if (!file || !file->brolda_obj()) {
        log::info("Skipping ping - resume", CTX_MONITOR);
        return true;
    }
    return file->brolda_obj()->is_online();
}

void Monitor::on_network_change(bool online) {
    log::info("Network state changed to: {state}", CTX_MONITOR,
              arg("state", online ? "enabled" : "disabled"));
    bus().publish(online ? channel::RESUME : channel::PAUSE);
}

}  // namespace tandril::editing
