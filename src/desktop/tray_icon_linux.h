#pragma once
// The Linux tray: notifications through the desktop's notification server
// (long transfers updated in place), and a status icon whose "Quit" runs
// the shared quit flow. Everything D-Bus happens on one desktop thread with
// its own GLib main context; without a session bus, a notification server
// or a status icon host it logs once and the agent carries on.

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "desktop/desktop_loop_linux.h"
#include "desktop/gio_handles_linux.h"
#include "desktop/notifications_linux.h"
#include "desktop/quit_flow.h"
#include "desktop/quit_question_linux.h"
#include "desktop/status_icon_linux.h"
#include "desktop/tray_icon.h"

namespace tandril::desktop {

struct LinuxTraySettings {
    // The longest the quit question waits for an answer.
    std::chrono::milliseconds question_timeout{std::chrono::minutes(2)};
    // How long a finished transfer's notification stays.
    int end_timeout_ms = 5000;
};

class LinuxTrayIcon final : public TrayIcon {
  public:
    // Connects to the session bus at once (on the desktop thread), so that
    // notifications work before start().
    explicit LinuxTrayIcon(QuitServices quit, LinuxTraySettings settings = {});
    ~LinuxTrayIcon() override;

    // Puts the status icon up.
    void start() override;
    void stop() override;
    void show_popup(const std::string& title, const std::string& message) override;
    void show_progress(const ProgressNote& note) override;

  private:
    // One long transfer's notification: its server id once known, the note
    // waiting to be sent while a call is on its way.
    struct ProgressSlot {
        std::uint32_t id = 0;
        bool in_flight = false;
        std::optional<ProgressNote> waiting;
    };

    void connect();
    void teardown();
    void send_progress(std::uint64_t transfer);
    void quit_clicked();
    void join_finished_flows(bool all);

    LinuxTraySettings settings_;
    QuitFlow flow_;
    std::unique_ptr<DesktopLoop> loop_;
    std::unique_ptr<LinuxQuitQuestion> question_;
    // Desktop thread only.
    gio::Object<GDBusConnection> bus_;
    std::unique_ptr<NotificationService> notifications_;
    std::unique_ptr<StatusIcon> status_icon_;
    std::map<std::uint64_t, ProgressSlot> progress_;
    bool said_no_bus_ = false;

    struct FlowThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex flows_mutex_;
    std::list<FlowThread> flows_;
    bool stopped_ = false;
};

}  // namespace tandril::desktop
