#pragma once
// The tray's Quit, the same on every desktop: the command check, the forced
// quit, the clean-up of the files under edit, the question that lists the
// files still open, and the orderly stop. Only the question itself (a
// message box, a dialog program, a notification with buttons) belongs to a
// platform.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandril::desktop {

// What the quit flow needs from the layers above the desktop, handed in by
// start-up.
struct QuitServices {
    // The start-up clean-up of the files under edit; returns the base names
    // of those still open or modified.
    std::function<std::vector<std::string>()> cleanup;
    // Asks the engine for its orderly stop.
    std::function<void()> exit;
    // Ends the process at once with status 0.
    std::function<void()> force_exit;
};

// Asks the user a Yes/No question on the platform's terms.
class QuitQuestion {
  public:
    virtual ~QuitQuestion() = default;
    // True for yes, false for no; nothing when the desktop offers no way to
    // ask. Must come back in bounded time (a dialog that nobody answers
    // counts as no).
    virtual std::optional<bool> ask(const std::string& title, const std::string& message) = 0;
};

// "Brolda Tandril Alert"
std::string quit_title();
// The question, naming the files that are still open, one per line.
std::string quit_message(const std::vector<std::string>& open_files);

class QuitFlow {
  public:
    enum class Outcome {
        InvalidCommand,  // not the Quit command: logged only
        Forced,          // the process was told to end at once
        AlreadyAsking,   // a question is open already; this one stops after clean-up
        Aborted,         // the user said no (or could not be asked with files open)
        Quit,            // the engine was asked to stop
    };

    explicit QuitFlow(QuitServices services);

    // A command from the tray's menu, a double click or another program:
    // `command_id` is the menu command, `force_param` the second message
    // parameter (CMD_EXIT_PARAM_FORCE for a forced quit). Runs on the
    // thread that shows the question; may be called again from a nested
    // message loop while a question is open.
    Outcome on_command(long command_id, std::intptr_t force_param, QuitQuestion& question);

    // True while a question is shown.
    bool shown() const { return shown_.load(); }

  private:
    QuitServices services_;
    std::atomic<bool> shown_{false};
};

}  // namespace tandril::desktop
