/*
 * Drives the notification server through asynchronous D-Bus calls and passes its signals to the
 * registered handlers. notify() and capabilities() pack the caller's continuation with a weak link
 * to the service into a Pending, which the reply callback takes back, so the continuation runs
 * even if the service has gone. A failed Notify reply clears available_ through failed(), after
 * which both methods answer at once without a call; on_name_appeared() sets it again.
 */
#include "desktop/notifications_linux.h"

#include <memory>

#include "core/log/log.h"
#include "desktop/app_name.h"
#include "desktop/gio_handles_linux.h"
#include "desktop/log_tag.h"

namespace tandril::desktop {

namespace {

using client_const::CTX_SYSTRAY;
constexpr const char* kInterface = "org.freedesktop.Notifications";

// What a reply needs: the service (if it still exists) and the caller's
// continuation.
template <typename Done>
struct Pending {
    // Points at a cell holding the service pointer, not at the service itself: the cell expires
    // with its owner and is nulled when destruction starts, so a reply must check both.
    std::weak_ptr<NotificationService*> service;
    Done done;
};

// The result is a floating reference, which the enclosing g_variant_new() in notify() takes over.
GVariant* hints(const Notice& notice) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // Types matter: urgency is a byte, value an int32 (some servers ignore
    // an unsigned one).
    g_variant_builder_add(&builder, "{sv}", "urgency", g_variant_new_byte(notice.urgency));
    if (notice.transient) {
        g_variant_builder_add(&builder, "{sv}", "transient", g_variant_new_boolean(TRUE));
    }
    if (notice.value) {
        g_variant_builder_add(&builder, "{sv}", "value", g_variant_new_int32(*notice.value));
        // Servers that know this tag replace a running bar without a new
        // pop-up animation.
        g_variant_builder_add(&builder, "{sv}", "x-canonical-private-synchronous",
                              g_variant_new_string("tandril-progress"));
    }
    g_variant_builder_add(&builder, "{sv}", "desktop-entry", g_variant_new_string("tandril"));
    return g_variant_builder_end(&builder);
}

// Keys and labels alternate in one flat list: the pairs (a, A) and (b, B) become a, A, b, B.
GVariant* actions(const Notice& notice) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& [key, label] : notice.actions) {
        g_variant_builder_add(&builder, "s", key.c_str());
        g_variant_builder_add(&builder, "s", label.c_str());
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

NotificationService::NotificationService(GDBusConnection* bus)
    : bus_(bus), alive_(std::make_shared<NotificationService*>(this)) {
    // No signal name is given, so everything from this interface at PATH arrives and on_signal()
    // sorts it by name. GLib delivers to the main context that is thread-default here, so
    // construct this object on the thread that runs that loop.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, kInterface, nullptr, PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &NotificationService::on_signal, this, nullptr);
    // The callback also fires for a server that is already running. No handler is given for the
    // name vanishing, so a lost server is noticed only when a notification fails.
    watch_ = g_bus_watch_name_on_connection(bus_, NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &NotificationService::on_name_appeared, nullptr, this,
                                            nullptr);
}

// The cell is nulled first, so late replies find no service. The watch and subscription hold a
// bare `this` and must end before the object does.
NotificationService::~NotificationService() {
    *alive_ = nullptr;
    if (watch_) g_bus_unwatch_name(watch_);
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
}

void NotificationService::on_name_appeared(GDBusConnection*, const gchar*, const gchar*,
                                           gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    // Tested before the flag is set, so a server found at start-up is not logged, only one that
    // appears after a failure.
    if (!service->available_) {
        log::info("A notification server appeared on the session bus", CTX_SYSTRAY);
    }
    service->available_ = true;
    // Lets the next failure be logged again.
    service->reported_ = false;
}

void NotificationService::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* signal, GVariant* parameters, gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    const std::string name = signal ? signal : "";
    // The type is checked before unpacking because g_variant_get() requires a value that matches
    // its format, and the parameters come from another process.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* key = nullptr;
        // "&s" borrows the string from `parameters`, so it is not freed here and must be copied to
        // be kept.
        g_variant_get(parameters, "(u&s)", &id, &key);
        if (service->on_action_) service->on_action_(id, key ? key : "");
    } else if (name == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        // `reason` is unpacked because the format needs a place for it; the handler gets the id
        // alone.
        g_variant_get(parameters, "(uu)", &id, &reason);
        if (service->on_closed_) service->on_closed_(id);
    }
}

void NotificationService::failed(const std::string& why) {
    // Cleared before the early return, so repeated failures still mark the server as unavailable.
    available_ = false;
    if (reported_) return;
    reported_ = true;
    log::warn("No desktop notifications ({}); they go to this log only", CTX_SYSTRAY, why);
}

void NotificationService::notify(const Notice& notice, Shown shown) {
    if (!available_) {
        // Here `shown` runs inside notify() itself, before it returns; otherwise it runs later
        // from the main loop.
        if (shown) shown(0);
        return;
    }
    using Call = Pending<Shown>;
    auto pending = std::make_unique<Call>(Call{alive_, std::move(shown)});
    g_dbus_connection_call(
        bus_, NAME, PATH, kInterface, "Notify",
        g_variant_new("(susss@as@a{sv}i)", client_const::APP_NAME, notice.replaces_id, "",
                      notice.title.c_str(), notice.body.c_str(), actions(notice), hints(notice),
                      notice.timeout_ms),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the ownership released at the end of the call, so the Call is freed
            // whichever way this ends.
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* raw_error = nullptr;
            gio::Variant reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
            // Wrapped only now, because the finish call above is what fills raw_error.
            gio::Error error(raw_error);
            // Stays 0 when there is no reply, which tells the caller the notification was not
            // shown.
            guint32 id = 0;
            if (reply) g_variant_get(reply.get(), "(u)", &id);
            auto alive = call->service.lock();
            // The service learns of the failure before the continuation runs, so available() is
            // already false when `shown` gets its 0.
            if (alive && *alive && error) (*alive)->failed(gio::message(error.get()));
            if (call->done) call->done(id);
        },
        pending.release());
}

void NotificationService::close(std::uint32_t id) {
    // 0 is the id notify() hands out for a notification that was not shown, so there is nothing to
    // close.
    if (!id) return;
    // With no callback, the reply and any error are ignored.
    g_dbus_connection_call(bus_, NAME, PATH, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           CALL_TIMEOUT_MS, nullptr, nullptr, nullptr);
}

void NotificationService::capabilities(std::function<void(std::vector<std::string>)> done) {
    if (!available_) {
        // `done` must hold a function: unlike `shown`, it is called without a test.
        done({});
        return;
    }
    using Done = std::function<void(std::vector<std::string>)>;
    using Call = Pending<Done>;
    auto pending = std::make_unique<Call>(Call{alive_, std::move(done)});
    g_dbus_connection_call(
        bus_, NAME, PATH, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* raw_error = nullptr;
            gio::Variant reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
            gio::Error error(raw_error);
            // Left empty on an error, which is not passed to failed(), so availability stays as it
            // was.
            std::vector<std::string> names;
            if (reply) {
                GVariantIter* iter = nullptr;
                const gchar* name = nullptr;
                // "as" allocates an iterator that has to be freed; the names it yields are
                // borrowed from the reply and copied into the vector while the reply is alive.
                g_variant_get(reply.get(), "(as)", &iter);
                while (g_variant_iter_loop(iter, "&s", &name)) names.emplace_back(name);
                g_variant_iter_free(iter);
            }
            call->done(std::move(names));
        },
        pending.release());
}

}  // namespace tandril::desktop
