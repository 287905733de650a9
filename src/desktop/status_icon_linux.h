#pragma once
// The agent's icon in a Linux panel: a StatusNotifierItem with a one-item
// menu ("Quit") over com.canonical.dbusmenu, exported by hand on the session
// bus. It registers with the panel's watcher whenever one appears (a panel
// that restarts, or starts after the agent). Without any watcher it logs
// once and stays quiet. Lives on the desktop thread.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "desktop/gio_handles_linux.h"

namespace tandril::desktop {

class StatusIcon {
  public:
    static constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
    static constexpr const char* ITEM_PATH = "/StatusNotifierItem";
    static constexpr const char* MENU_PATH = "/MenuBar";
    // The menu item id of "Quit" (0 is the root).
    static constexpr int QUIT_ITEM = 1;

    // `on_quit` runs on the desktop thread, after the click has been
    // answered. `bus` outlives this object.
    StatusIcon(GDBusConnection* bus, std::function<void()> on_quit);
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    // The bus name the item is known by: org.kde.StatusNotifierItem-PID-1.
    const std::string& bus_name() const { return bus_name_; }

  private:
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_method(GDBusConnection*, const gchar* sender, const gchar* path,
                          const gchar* interface, const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                     const gchar* interface, const gchar* property, GError** error,
                                     gpointer self);
    void register_with_watcher();
    void menu_method(const std::string& method, GVariant* parameters,
                     GDBusMethodInvocation* invocation);
    // True when the event is a click on Quit (the quit then follows).
    bool menu_event(int id, const std::string& event);

    GDBusConnection* bus_;
    std::function<void()> on_quit_;
    std::string bus_name_;
    gio::NodeInfo item_info_;
    gio::NodeInfo menu_info_;
    guint item_object_ = 0;
    guint menu_object_ = 0;
    guint owner_ = 0;
    guint watch_ = 0;
    bool said_no_host_ = false;
    bool registered_once_ = false;
    GSource* quit_source_ = nullptr;
};

}  // namespace tandril::desktop
