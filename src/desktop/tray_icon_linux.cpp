#include "desktop/tray_icon_linux.h"

#include "core/log/log.h"
#include "core/os/thread_name.h"
#include "desktop/log_tag.h"
#include "desktop/systray_const.h"

namespace tandril::desktop {

namespace {
using client_const::CTX_SYSTRAY;

void log_popup(const std::string& title, const std::string& message) {
    log::info("popup (no notification server): {!r}, {!r}", CTX_SYSTRAY, title, message);
}
}  // namespace

LinuxTrayIcon::LinuxTrayIcon(QuitServices quit, LinuxTraySettings settings)
    : settings_(settings), flow_(std::move(quit)) {
    loop_ = std::make_unique<DesktopLoop>([this] { connect(); });
    question_ = std::make_unique<LinuxQuitQuestion>(
        *loop_, [this] { return notifications_.get(); }, settings_.question_timeout);
}

LinuxTrayIcon::~LinuxTrayIcon() {
    stop();
    // A flow thread that stopped the agent itself ends right after; it was
    // left running by stop() and is joined here.
    join_finished_flows(true);
}

void LinuxTrayIcon::connect() {
    GError* raw_error = nullptr;
    gio::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    gio::Error error(raw_error);
    if (address) {
        raw_error = nullptr;
        // A connection of our own: its signals and replies come to this
        // thread's context, and nothing else in the process (the Secret
        // Service client) shares its state.
        bus_.reset(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw_error));
        error.reset(raw_error);
    }
    if (!bus_) {
        said_no_bus_ = true;
        log::warn(
            "No D-Bus session bus ({}): no desktop notifications or tray icon; they go to "
            "this log only",
            CTX_SYSTRAY, gio::message(error.get()));
        return;
    }
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    notifications_ = std::make_unique<NotificationService>(bus_.get());
    notifications_->on_action(
        [this](std::uint32_t id, const std::string& key) { question_->action(id, key); });
    notifications_->on_closed([this](std::uint32_t id) { question_->closed(id); });
}

void LinuxTrayIcon::start() {
    loop_->post([this] {
        if (!bus_ || status_icon_) return;
        status_icon_ = std::make_unique<StatusIcon>(bus_.get(), [this] { quit_clicked(); });
    });
}

void LinuxTrayIcon::teardown() {
    question_->cancel();
    status_icon_.reset();
    // Transfers still running lose their bar rather than leave it behind.
    if (notifications_) {
        for (const auto& [transfer, slot] : progress_) notifications_->close(slot.id);
    }
    progress_.clear();
    notifications_.reset();
    if (bus_) {
        // Sends what is queued (the last notification, the name's release).
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
        bus_.reset();
    }
}

void LinuxTrayIcon::stop() {
    {
        std::lock_guard lock(flows_mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    question_->cancel();
    join_finished_flows(false);
    loop_->stop([this] { teardown(); });
}

void LinuxTrayIcon::show_popup(const std::string& title, const std::string& message) {
    loop_->post([this, title, message] {
        if (!notifications_) {
            log_popup(title, message);
            return;
        }
        Notice notice;
        notice.title = title;
        notice.body = message;
        notifications_->notify(notice, [title, message](std::uint32_t id) {
            if (!id) log_popup(title, message);
        });
    });
}

void LinuxTrayIcon::show_progress(const ProgressNote& note) {
    loop_->post([this, note] {
        if (!notifications_) {
            if (note.phase != ProgressNote::Phase::Update) log_popup(note.title, note.message);
            return;
        }
        ProgressSlot& slot = progress_[note.transfer];
        slot.waiting = note;
        if (!slot.in_flight) send_progress(note.transfer);
    });
}

// Sends the newest note of a transfer. While a call is on its way, newer
// notes wait (only the newest is kept), so every update replaces the
// notification the server already has.
void LinuxTrayIcon::send_progress(std::uint64_t transfer) {
    auto it = progress_.find(transfer);
    if (it == progress_.end() || !it->second.waiting) return;
    ProgressSlot& slot = it->second;
    const ProgressNote note = std::move(*slot.waiting);
    slot.waiting.reset();
    slot.in_flight = true;

    Notice notice;
    notice.title = note.title;
    notice.body = note.message;
    notice.replaces_id = slot.id;
    if (note.phase == ProgressNote::Phase::End) {
        notice.urgency = note.failed ? 2 : 1;
        notice.timeout_ms = settings_.end_timeout_ms;
    } else {
        notice.urgency = 0;
        notice.transient = true;
        notice.timeout_ms = 0;
        notice.value = note.percent.value_or(0);
    }
    const bool last = note.phase == ProgressNote::Phase::End;
    notifications_->notify(notice, [this, transfer, last, note](std::uint32_t id) {
        auto found = progress_.find(transfer);
        if (found == progress_.end()) return;
        if (!id && note.phase != ProgressNote::Phase::Update) log_popup(note.title, note.message);
        if (id) found->second.id = id;
        found->second.in_flight = false;
        if (last && !found->second.waiting) {
            progress_.erase(found);
            return;
        }
        send_progress(transfer);
    });
}

void LinuxTrayIcon::quit_clicked() {
    std::lock_guard lock(flows_mutex_);
    if (stopped_) return;
    // The flow waits for clean-up and for the user's answer: never on the
    // desktop thread, which must stay free to show the question.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, finished] {
        set_current_thread_name("SYSTRAY_QUIT");
        try {
            flow_.on_command(static_cast<long>(systray_const::CMD_EXIT_ID), 0, *question_);
        } catch (const std::exception& e) {
            log::error("Quit failed: {}", CTX_SYSTRAY, e.what());
        }
        *finished = true;
    });
    flows_.push_back(FlowThread{std::move(thread), std::move(finished)});
}

void LinuxTrayIcon::join_finished_flows(bool all) {
    std::list<FlowThread> done;
    {
        std::lock_guard lock(flows_mutex_);
        for (auto it = flows_.begin(); it != flows_.end();) {
            // The thread that asked the engine to stop is the one calling
            // stop(): it can't join itself, and the destructor joins it.
            const bool self = it->thread.get_id() == std::this_thread::get_id();
            if (!self && (all || *it->finished || stopped_)) {
                done.splice(done.end(), flows_, it++);
            } else {
                ++it;
            }
        }
    }
    for (FlowThread& flow : done) flow.thread.join();
}

}  // namespace tandril::desktop
