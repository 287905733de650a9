/*
 * Asks the quit question on Linux: ask() blocks its caller up to a timeout while the desktop loop
 * shows a zenity or kdialog dialog or, failing both, a notification with Yes and No buttons. Each
 * call has its own shared State. Whichever comes first, the dialog's exit, a button, a closed
 * notification, cancel() or the timeout, sets `answered` under the mutex, and later ones find it
 * set and leave the answer alone. ask() relies on the loop running posted work while it waits, so
 * it belongs on another thread.
 */
#include "desktop/quit_question_linux.h"

#include <csignal>
#include <cstdlib>

#include "core/log/log.h"
#include "desktop/gio_handles_linux.h"
#include "desktop/log_tag.h"

namespace tandril::desktop {

using client_const::CTX_SYSTRAY;

// One question's state, shared by ask() and the callbacks on the loop, so a callback that fires
// after ask() has returned still finds it alive.
struct LinuxQuitQuestion::State {
    std::string title;
    std::string message;
    // Guarded by the question's mutex.
    bool answered = false;
    // Meaningful once `answered` is set; empty then means that nobody could be asked.
    std::optional<bool> answer;
    std::condition_variable done;
    // Desktop thread only.
    gio::Object<GSubprocess> dialog;
    // 0 until the notification server has given an id; written and read under the question's
    // mutex.
    std::uint32_t notification = 0;
    bool withdrawn = false;
};

namespace {

bool has_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x11 && *x11) || (wayland && *wayland);
}

std::string find_program(const char* name) {
    gio::Chars path(g_find_program_in_path(name));
    return path ? path.get() : "";
}

// The agent blocks its stop signals in every thread; a dialog must not
// inherit that.
void unblock_signals(gpointer) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<std::string> dialog_command(const std::string& title, const std::string& message) {
    // zenity is preferred and kdialog is the second choice; an empty result sends the caller to
    // the notification.
    if (std::string zenity = find_program("zenity"); !zenity.empty()) {
        // zenity reads Pango markup: file names are shown as they are.
        gio::Chars text(g_markup_escape_text(message.c_str(), -1));
        return {zenity, "--question", "--no-wrap", "--title", title, "--text", text.get()};
    }
    if (std::string kdialog = find_program("kdialog"); !kdialog.empty()) {
        return {kdialog, "--title", title, "--yesno", message};
    }
    return {};
}

}  // namespace

LinuxQuitQuestion::LinuxQuitQuestion(DesktopLoop& loop,
                                     std::function<NotificationService*()> notifications,
                                     std::chrono::milliseconds timeout)
    : loop_(loop), notifications_(std::move(notifications)), timeout_(timeout) {}

LinuxQuitQuestion::~LinuxQuitQuestion() = default;

std::optional<bool> LinuxQuitQuestion::ask(const std::string& title, const std::string& message) {
    auto state = std::make_shared<State>();
    state->title = title;
    state->message = message;
    {
        std::lock_guard lock(mutex_);
        // Makes this the question that cancel() and action() reach, before the loop can start
        // showing it.
        current_ = state;
    }
    loop_.post([this, state] { start_asking(state); });
    std::unique_lock lock(mutex_);
    // The predicate also catches an answer given before the wait began, for example by cancel().
    const bool answered = state->done.wait_for(lock, timeout_, [&] { return state->answered; });
    // A later ask() may have put its own state here, which must not be cleared.
    if (current_ == state) current_.reset();
    if (!answered) {
        log::info("Nobody answered the quit question within {} s", CTX_SYSTRAY,
                  std::chrono::duration_cast<std::chrono::seconds>(timeout_).count());
        // Settles the question as no, so that a late click or dialog exit cannot change it.
        state->answered = true;
        state->answer = false;
    }
    const std::optional<bool> answer = state->answer;
    // Copied under the lock, as the notification callback may still write it. If it is 0 here,
    // that callback finds the question answered and closes the notification itself.
    const std::uint32_t shown_id = state->notification;
    lock.unlock();
    // Whatever is still on the screen goes.
    loop_.post([state] {
        // Keeps a capabilities reply that is still on its way from raising a notification for a
        // finished question.
        state->withdrawn = true;
        if (state->dialog) g_subprocess_force_exit(state->dialog.get());
    });
    if (shown_id) {
        loop_.post([this, id = shown_id] {
            if (NotificationService* service = notifications_()) service->close(id);
        });
    }
    return answer;
}

void LinuxQuitQuestion::cancel() {
    std::lock_guard lock(mutex_);
    // Without an open question this does nothing; otherwise ask() wakes and returns no.
    if (!current_ || current_->answered) return;
    current_->answered = true;
    current_->answer = false;
    current_->done.notify_all();
}

void LinuxQuitQuestion::action(std::uint32_t id, const std::string& key) {
    std::lock_guard lock(mutex_);
    // The id 0 is refused because `notification` is also 0 before the server replies, and the two
    // would match.
    if (!current_ || current_->answered || !id || current_->notification != id) return;
    current_->answered = true;
    // Any key other than "yes" counts as no.
    current_->answer = key == "yes";
    current_->done.notify_all();
}

void LinuxQuitQuestion::closed(std::uint32_t id) {
    // Closing the notification without a choice is a no; after a button press the question is
    // already answered and this has no effect.
    action(id, "no");
}

void LinuxQuitQuestion::start_asking(const std::shared_ptr<State>& state) {
    {
        std::lock_guard lock(mutex_);
        // The question may have been cancelled or timed out before the loop got here; no dialog is
        // started then.
        if (state->answered) return;
    }
    const std::vector<std::string> command =
        has_display() ? dialog_command(state->title, state->message) : std::vector<std::string>{};
    if (command.empty()) {
        ask_by_notification(state);
        return;
    }
    std::vector<const gchar*> argv;
    // The pointers borrow from `command`, which stays alive past the spawn; the array must end
    // with a null pointer.
    for (const std::string& word : command) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    gio::Object<GSubprocessLauncher> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    g_subprocess_launcher_set_child_setup(launcher.get(), unblock_signals, nullptr, nullptr);
    GError* raw_error = nullptr;
    state->dialog.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
    gio::Error error(raw_error);
    if (!state->dialog) {
        log::warn("Cannot show the quit question with {}: {}", CTX_SYSTRAY, command[0],
                  gio::message(error.get()));
        // A dialog program that was found but could not be started still leaves the notification
        // to try.
        ask_by_notification(state);
        return;
    }
    struct Waiting {
        LinuxQuitQuestion* question;
        std::shared_ptr<State> state;
    };
    auto waiting = std::make_unique<Waiting>(Waiting{this, state});
    g_subprocess_wait_async(
        state->dialog.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the ownership released below, so the record is freed on every return.
            std::unique_ptr<Waiting> owned(static_cast<Waiting*>(data));
            GSubprocess* dialog = G_SUBPROCESS(source);
            GError* raw = nullptr;
            const bool waited = g_subprocess_wait_finish(dialog, result, &raw);
            gio::Error ignored(raw);
            // Stays no when the wait fails or a signal ended the dialog, such as the forced exit
            // posted by ask().
            std::optional<bool> answer = false;
            if (waited && g_subprocess_get_if_exited(dialog)) {
                // 0 yes, 1 no (or closed); anything else: the dialog could
                // not be shown, and no is the answer that keeps the agent.
                answer = g_subprocess_get_exit_status(dialog) == 0;
            }
            LinuxQuitQuestion* question = owned->question;
            std::lock_guard lock(question->mutex_);
            // After a timeout or cancel() the answer stands, and the exit of the killed dialog is
            // ignored.
            if (owned->state->answered) return;
            owned->state->answered = true;
            owned->state->answer = answer;
            owned->state->done.notify_all();
        },
        waiting.release());
}

void LinuxQuitQuestion::ask_by_notification(const std::shared_ptr<State>& state) {
    NotificationService* service = notifications_();
    // Settles the question with an empty answer, which tells the caller that nobody could be
    // asked, unlike a no.
    auto nobody = [this, state] {
        std::lock_guard lock(mutex_);
        if (state->answered) return;
        state->answered = true;
        state->answer = std::nullopt;
        state->done.notify_all();
    };
    if (!service) {
        nobody();
        return;
    }
    service->capabilities([this, state, nobody](std::vector<std::string> capabilities) {
        // Fetched again because the service may have gone since the request was made.
        NotificationService* current = notifications_();
        bool buttons = false;
        for (const std::string& name : capabilities) buttons = buttons || name == "actions";
        // Without the "actions" capability the buttons could not be offered, so the question
        // counts as not askable.
        if (!current || !buttons || state->withdrawn) {
            nobody();
            return;
        }
        Notice notice;
        notice.title = state->title;
        notice.body = state->message;
        notice.urgency = 2;
        notice.timeout_ms = 0;
        notice.actions = {{"yes", "Yes"}, {"no", "No"}};
        current->notify(notice, [this, state, nobody](std::uint32_t id) {
            // An id of 0 is taken as a notification that was not shown.
            if (!id) {
                nobody();
                return;
            }
            std::lock_guard lock(mutex_);
            // From here on action() and closed() can match this notification to the question.
            state->notification = id;
            if (state->answered) {
                // Answered (timed out) before the server gave its id.
                if (NotificationService* now = notifications_()) now->close(id);
            }
        });
    });
}

}  // namespace tandril::desktop
