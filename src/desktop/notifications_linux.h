#pragma once
// The desktop's notification server (org.freedesktop.Notifications) as the
// agent uses it: send or replace a notification, close one, ask what the
// server can do, hear about buttons pressed and notifications closed. Lives
// on the desktop thread; every call is asynchronous with a bounded wait.
// Without a server the first failure is logged once, later notifications
// are skipped quietly until a server appears on the bus.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandril::desktop {

struct Notice {
    std::string title;
    std::string body;
    // The notification this one replaces in place (0: a new one).
    std::uint32_t replaces_id = 0;
    // 0 low, 1 normal, 2 critical.
    unsigned char urgency = 1;
    bool transient = false;
    // Progress 0 to 100 (the "value" hint).
    std::optional<int> value;
    // Milliseconds; -1 lets the server choose, 0 keeps it until closed.
    int timeout_ms = -1;
    // Button keys and labels.
    std::vector<std::pair<std::string, std::string>> actions;
};

class NotificationService {
  public:
    static constexpr const char* NAME = "org.freedesktop.Notifications";
    static constexpr const char* PATH = "/org/freedesktop/Notifications";
    // How long a call may wait for the server's answer.
    static constexpr int CALL_TIMEOUT_MS = 2000;

    using Shown = std::function<void(std::uint32_t id)>;  // 0: not shown
    using ActionHandler = std::function<void(std::uint32_t id, const std::string& key)>;
    using ClosedHandler = std::function<void(std::uint32_t id)>;

    // `bus` stays alive (and owned by the caller) while this object lives.
    explicit NotificationService(GDBusConnection* bus);
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // Sends `notice`; `shown` gets the server's id, or 0 when it was not
    // shown (no server, an error, skipped).
    void notify(const Notice& notice, Shown shown = {});
    void close(std::uint32_t id);
    // The server's capabilities ("actions", "body", ...); empty without one.
    void capabilities(std::function<void(std::vector<std::string>)> done);

    void on_action(ActionHandler handler) { on_action_ = std::move(handler); }
    void on_closed(ClosedHandler handler) { on_closed_ = std::move(handler); }

    // False after a failure, until the server's name appears on the bus.
    bool available() const { return available_; }

  private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* signal, GVariant* parameters, gpointer self);
    static void on_name_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    void failed(const std::string& why);

    GDBusConnection* bus_;
    guint subscription_ = 0;
    guint watch_ = 0;
    bool available_ = true;
    bool reported_ = false;
    ActionHandler on_action_;
    ClosedHandler on_closed_;
    // Lets replies that arrive after this object is gone find nothing.
    std::shared_ptr<NotificationService*> alive_;
};

}  // namespace tandril::desktop
