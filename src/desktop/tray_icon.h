#pragma once
// The agent's presence on the desktop: balloons for the notifier, the
// progress of long transfers, and on some desktops an icon with a Quit menu.
// One variant per platform, made by make_tray_icon().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/quit_flow.h"

namespace tandril::desktop {

// One state of a long transfer's notification. All notes of one transfer
// share its number; Start comes first, End last, Updates in between.
struct ProgressNote {
    enum class Phase { Start, Update, End };
    std::uint64_t transfer = 0;
    Phase phase = Phase::Start;
    std::string title;
    std::string message;
    // 0 to 100 while running with a known size.
    std::optional<int> percent;
    // End only: the transfer did not complete.
    bool failed = false;
};

class TrayIcon {
  public:
    TrayIcon() = default;
    virtual ~TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Called once the rest of the agent runs. A variant with a message loop
    // may keep the calling thread until the icon goes away.
    virtual void start() {}
    // Called when the agent stops, on any thread, possibly before start()
    // (the start that follows then does nothing); removes whatever start()
    // put up.
    virtual void stop() {}
    // Shows one balloon. Called from the notifier's own thread, not the
    // thread that runs start(), so every variant must accept that.
    virtual void show_popup(const std::string& title, const std::string& message) = 0;
    // Shows a long transfer's progress. Called from the transfer's thread, at
    // most about once a second per transfer. A desktop that can update a
    // notification in place shows every note; the others show the first
    // and the last as balloons, which is what this default does.
    virtual void show_progress(const ProgressNote& note);
};

// The variant for this platform; its Quit runs `quit`'s flow.
std::unique_ptr<TrayIcon> make_tray_icon(QuitServices quit);

}  // namespace tandril::desktop
