#pragma once
// The quit question on a Linux desktop, asked from a quit flow's own
// thread: a dialog program (zenity, else kdialog) when one is installed and
// a display is there; else a notification with Yes and No buttons when the
// notification server offers buttons; else nobody can be asked. A question
// that nobody answers within the time-out counts as no, and so does one
// that is open when the agent stops.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/desktop_loop_linux.h"
#include "desktop/notifications_linux.h"
#include "desktop/quit_flow.h"

namespace tandril::desktop {

class LinuxQuitQuestion final : public QuitQuestion {
  public:
    struct State;

    // `notifications` returns the desktop thread's notification client (or
    // nullptr without a bus); called on the desktop thread only.
    LinuxQuitQuestion(DesktopLoop& loop, std::function<NotificationService*()> notifications,
                      std::chrono::milliseconds timeout);
    ~LinuxQuitQuestion() override;

    std::optional<bool> ask(const std::string& title, const std::string& message) override;
    // Answers an open question with no and takes its dialog or
    // notification away. Any thread but the desktop thread's teardown may
    // call it; the desktop's teardown calls it too.
    void cancel();
    // On the desktop thread: a notification's button or its closing.
    void action(std::uint32_t id, const std::string& key);
    void closed(std::uint32_t id);

  private:
    void start_asking(const std::shared_ptr<State>& state);
    void ask_by_notification(const std::shared_ptr<State>& state);

    DesktopLoop& loop_;
    std::function<NotificationService*()> notifications_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::shared_ptr<State> current_;
};

}  // namespace tandril::desktop
