#include "desktop/quit_flow.h"

#include "core/log/log.h"
#include "desktop/app_name.h"
#include "desktop/log_tag.h"
#include "desktop/notify_const.h"
#include "desktop/percent_format.h"
#include "desktop/systray_const.h"

namespace tandril::desktop {

namespace {
using client_const::CTX_SYSTRAY;

std::string join_lines(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += '\n';
        out += name;
    }
    return out;
}
}  // namespace

std::string quit_title() {
    return fill_percent_s(notify_const::ALERT_FILES_OPEN.title, client_const::APP_NAME);
}

std::string quit_message(const std::vector<std::string>& open_files) {
    if (open_files.empty()) return notify_const::ALERT_NO_OPEN_FILES;
    return fill_percent_s(notify_const::ALERT_FILES_OPEN.text, join_lines(open_files));
}

QuitFlow::QuitFlow(QuitServices services) : services_(std::move(services)) {}

QuitFlow::Outcome QuitFlow::on_command(long command_id, std::intptr_t force_param,
                                       QuitQuestion& question) {
    if (command_id != static_cast<long>(systray_const::CMD_EXIT_ID)) {
        log::info("invalid command id: {}", CTX_SYSTRAY, command_id);
        return Outcome::InvalidCommand;
    }
    const bool forced = force_param == systray_const::CMD_EXIT_PARAM_FORCE;
    log::info(forced ? "received forced quit signal" : "received quit signal from user",
              CTX_SYSTRAY);

    std::vector<std::string> open_files;
    try {
        if (services_.cleanup) open_files = services_.cleanup();
    } catch (const std::exception& e) {
        // The question still comes: quitting must stay possible when the
        // database is unwell.
        log::error("Clean-up before quitting failed: {}", CTX_SYSTRAY, e.what());
    }

    if (forced) {
        services_.force_exit();
        return Outcome::Forced;
    }
    // A second Quit while the first question is open (a nested message loop
    // delivers it) ends here, after its own clean-up.
    bool expected = false;
    if (!shown_.compare_exchange_strong(expected, true)) return Outcome::AlreadyAsking;
    struct ClearShown {
        std::atomic<bool>& shown;
        ~ClearShown() { shown = false; }
    };
    std::optional<bool> answer;
    {
        ClearShown clear{shown_};
        answer = question.ask(quit_title(), quit_message(open_files));
    }
    if (!answer) {
        // Nobody could be asked. Quitting with nothing open loses nothing;
        // with files open, the click alone is not taken as a yes.
        if (!open_files.empty()) {
            log::warn("Quit aborted: files are open and the question could not be shown",
                      CTX_SYSTRAY);
            return Outcome::Aborted;
        }
        answer = true;
    }
    if (!*answer) {
        log::info("Quit aborted by user", CTX_SYSTRAY);
        return Outcome::Aborted;
    }
    services_.exit();
    return Outcome::Quit;
}

}  // namespace tandril::desktop
