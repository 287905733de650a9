#pragma once
// A stand-in Linux desktop on a private session bus, for tests: a
// notification server (org.freedesktop.Notifications) that records every
// Notify call and can press a button, and a panel's status-icon watcher
// (org.kde.StatusNotifierWatcher) that records registrations and can be
// taken away and brought back like a panel that restarts. Serves from a
// thread of its own; the test reads what was recorded and calls the
// agent's status icon through it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandril::test {

struct NotifyCall {
    std::string app;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string title;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    // Each hint's value as g_variant_print shows it with its type:
    // "byte 0x01", "42" (an int32), "true".
    std::map<std::string, std::string> hints;
    int timeout_ms = 0;
    std::uint32_t id = 0;  // what the server answered
};

struct StandInOptions {
    bool notifications = true;
    // Lists "actions" among the capabilities.
    bool buttons = true;
    bool watcher = true;
};

class StandInDesktop {
  public:
    StandInDesktop(const std::string& bus_address, StandInOptions options = {});
    ~StandInDesktop();
    StandInDesktop(const StandInDesktop&) = delete;
    StandInDesktop& operator=(const StandInDesktop&) = delete;

    std::vector<NotifyCall> notify_calls() const;
    std::vector<std::uint32_t> closed_ids() const;
    // The service names items registered with, in order.
    std::vector<std::string> registrations() const;

    // The panel restarts: the watcher's name goes, then comes back.
    void stop_watcher();
    void start_watcher();

    // The server says a notification's button was pressed.
    void press(std::uint32_t id, const std::string& key);

    // Calls `method` on `destination` with `args` (GVariant text form, e.g.
    // "(0, -1, @as [])") and returns the reply in text form, or
    // "error: ..." .
    std::string call(const std::string& destination, const std::string& path,
                     const std::string& interface, const std::string& method,
                     const std::string& args) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::test
