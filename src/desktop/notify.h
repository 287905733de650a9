#pragma once
// Notifications: any thread queues one with put() or send_message(); the
// NOTIFY background task (Notify) shows them through the tray, one per tick,
// in the order they were queued.

#include <chrono>
#include <string>

#include "desktop/notify_const.h"
#include "desktop/notify_queue.h"
#include "desktop/tray_icon.h"
#include "engine/task_handler.h"

namespace tandril::desktop {

// Queues `data` under `command` on the process-wide queue. Only
// CMD_MESSAGE and CMD_APP_STARTED are queued; any other command is logged
// as a warning and dropped.
void put(int command, NotifyData data);

// Queues the notification of `kind` with its texts filled from the file
// name, the store (DEFAULT_STORE when empty), the subtitle and `extra`
// values such as "cfs_url". The named arguments win over same-named extras.
// A number of no kind is logged as an error and nothing is queued.
void send_message(notify_const::NoticeKind kind, const std::string& filename,
                  const std::string& store = "", const std::string& subtitle = "",
                  const NotifyData& extra = {});

class Notify : public TaskHandler {
  public:
    // The longest a tick waits for an item.
    static constexpr std::chrono::milliseconds TIMEOUT{1000};

    Notify(Bus& bus, TrayIcon& tray, NotifyQueue& queue = notify_queue());

    void tick_active() override { show_next(); }
    // Notifications keep coming while the agent is offline.
    void tick_passive() override { show_next(); }

    void show_popup(const std::string& title, const std::string& message);

  private:
    void show_next();
    void show(const NotifyItem& item);

    TrayIcon& tray_;
    NotifyQueue& queue_;
};

}  // namespace tandril::desktop
