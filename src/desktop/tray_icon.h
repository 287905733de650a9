#pragma once
// The agent's presence on the desktop: balloons for the notifier, and on
// some desktops an icon with a Quit menu. One variant per platform, made by
// make_tray_icon().

#include <memory>
#include <string>

namespace tandril::desktop {

class TrayIcon {
  public:
    TrayIcon() = default;
    virtual ~TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Called once the rest of the agent runs. A variant with a message loop
    // may keep the calling thread until the icon goes away.
    virtual void start() {}
    // Called when the agent stops; removes whatever start() put up.
    virtual void stop() {}
    // Shows one balloon. Called from the notifier's own thread, not the
    // thread that runs start(), so every variant must accept that.
    virtual void show_popup(const std::string& title, const std::string& message) = 0;
};

// The variant for this platform.
std::unique_ptr<TrayIcon> make_tray_icon();

}  // namespace tandril::desktop
