/*
 * Plays the notification server and the tray watcher of a desktop on a given D-Bus bus, so a test
 * can see what a program sends them and answer as a user would. One thread runs a private GLib
 * main loop, where the D-Bus handlers record calls in lists under a mutex. The test's own thread
 * reads copies of those lists, and hands work that touches names or objects to the loop thread
 * through run(), which waits for it. The constructor connects, starts the loop, registers the
 * objects and takes the names; the destructor undoes this before it stops the loop.
 */
#include "desktop_standin.h"

#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tandril::test {

namespace {

// GDBus checks incoming calls against this description and refuses unknown methods and wrong
// argument types itself. The handler can therefore unpack its arguments without checks, and a
// change here must be matched by the format strings there.
constexpr const char* kNotificationsXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Prints with type annotations, so values that differ only in type stay apart: a byte 1 becomes
// "byte 0x01", an unsigned 1 "uint32 1". The caller keeps its reference to the value.
std::string print(GVariant* value) {
    gchar* text = g_variant_print(value, TRUE);
    std::string out = text;
    g_free(text);
    return out;
}

}  // namespace

// The GLib ids are set and cleared on the loop thread, inside run(). The fields from calls down to
// watcher_owned are shared with the test's thread and need the mutex. options is filled before the
// thread starts and not changed afterwards.
struct StandInDesktop::Impl {
    StandInOptions options;
    // A context of its own, so the handlers run whether or not the test process iterates the
    // default GLib context.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* notifications_info = nullptr;
    GDBusNodeInfo* watcher_info = nullptr;
    guint notifications_object = 0;
    guint watcher_object = 0;
    guint notifications_owner = 0;
    guint watcher_owner = 0;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<NotifyCall> calls;
    std::vector<std::uint32_t> closed;
    std::vector<std::string> registered;
    std::uint32_t next_id = 1;
    bool watcher_owned = false;

    // Runs `work` on the stand-in's thread and waits for it.
    void run(std::function<void()> work) {
        std::promise<void> done;
        struct Call {
            std::function<void()> work;
            // The call and its promise live on the caller's stack. That holds because run() does
            // not return before set_value().
            std::promise<void>* done;
        } call{std::move(work), &done};
        // Queued when called from another thread, even if the loop is not running yet: the
        // constructor's first work simply waits for the loop to start.
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* queued = static_cast<Call*>(data);
                queued->work();
                queued->done->set_value();
                // Runs once. Kept in the loop, the source would fire again with a pointer to a
                // stack frame that is gone.
                return G_SOURCE_REMOVE;
            },
            &call);
        done.get_future().wait();
    }

    static void notifications_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string name = method;
        if (name == "Notify") {
            NotifyCall call;
            const gchar *app, *icon, *title, *body;
            GVariantIter *actions, *hints;
            gint32 timeout;
            // The strings marked & point into parameters and are not freed here; they are copied
            // into the call. The two iterators are allocated and must be freed.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &call.replaces_id, &icon, &title,
                          &body, &actions, &hints, &timeout);
            call.app = app;
            call.icon = icon;
            call.title = title;
            call.body = body;
            call.timeout_ms = timeout;
            const gchar* action;
            while (g_variant_iter_loop(actions, "&s", &action)) call.actions.emplace_back(action);
            const gchar* key;
            GVariant* value;
            // g_variant_iter_loop releases the previous value at each turn, so the body must not
            // unref it, and leaving the loop early would leak one.
            while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
                call.hints[key] = print(value);
            }
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            {
                std::lock_guard lock(self->mutex);
                // A replacement keeps its id, and a zero asks for a new one. Two new notifications
                // get 1 and 2; a third call that replaces 1 gets 1 back, and the next new one gets
                // 3.
                call.id = call.replaces_id ? call.replaces_id : self->next_id++;
                self->calls.push_back(call);
            }
            self->changed.notify_all();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(self->mutex);
                // Recorded without asking whether the id was ever handed out, so a test also sees
                // closes of unknown ids.
                self->closed.push_back(id);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The reply goes first, then the signal. Reason 3 in the notification standard means
            // closed by a call, as opposed to expiry or the user.
            g_dbus_connection_emit_signal(self->bus, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "NotificationClosed",
                                          g_variant_new("(uu)", id, 3u), nullptr);
        } else if (name == "GetCapabilities") {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&builder, "s", "body");
            // Buttons are announced only on request, so a test can also play a server without
            // them.
            if (self->options.buttons) g_variant_builder_add(&builder, "s", "actions");
            // g_variant_new takes over the builder's contents, so the builder needs no clearing.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
        } else {
            // Only GetServerInformation can get here, as the description declares no other method.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "stand-in", "tandril-tests", "1", "1.2"));
        }
    }

    static void watcher_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            {
                std::lock_guard lock(self->mutex);
                // An item may register by bus name or by object path. For a path the sender's
                // unique name is stored instead: "/Item" sent by ":1.7" is kept as ":1.7", while
                // "org.example.Item" is kept as it is.
                self->registered.emplace_back(service && *service == '/' ? sender : service);
            }
            self->changed.notify_all();
        }
        // Both methods return nothing, so one empty reply serves them. A host registration is
        // acknowledged but not recorded.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string name = property;
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        // What remains is the list of items, built from the shared registrations, hence the lock.
        // The value is returned floating and GDBus takes it over.
        std::lock_guard lock(self->mutex);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const auto& item : self->registered)
            g_variant_builder_add(&builder, "s", item.c_str());
        return g_variant_builder_end(&builder);
    }

    // Must run on the loop thread: GLib delivers the callback to the context that is the thread's
    // default at the time of this call. Taking the name is asynchronous, so callers wait on
    // changed until watcher_owned is set.
    void own_watcher() {
        watcher_owner = g_bus_own_name_on_connection(
            bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer d) {
                auto* self = static_cast<Impl*>(d);
                std::lock_guard lock(self->mutex);
                self->watcher_owned = true;
                self->changed.notify_all();
            },
            nullptr, this, nullptr);
    }
};

// Throws std::runtime_error when the bus cannot be reached, before the thread is started.
// Otherwise it returns with the watcher's name taken if that was asked for, or after ten seconds
// of waiting for it.
StandInDesktop::StandInDesktop(const std::string& bus_address, StandInOptions options)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.options = options;
    GError* error = nullptr;
    // A connection of its own, not GLib's shared one. The message bus flag makes it greet the bus
    // and get a unique name, without which it could own no names.
    s.bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!s.bus) {
        std::string why = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("stand-in desktop: no bus: " + why);
    }
    s.notifications_info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    s.watcher_info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    s.thread = std::thread([&s] {
        // Makes the private context the default for this thread, so objects registered and names
        // taken in run() get their callbacks here.
        g_main_context_push_thread_default(s.context);
        g_main_loop_run(s.loop);
        g_main_context_pop_thread_default(s.context);
    });
    s.run([&s] {
        if (s.options.notifications) {
            GDBusInterfaceVTable table{};
            table.method_call = &Impl::notifications_method;
            // The object is registered before its name is requested, so a client that sees the
            // name finds something behind it.
            s.notifications_object = g_dbus_connection_register_object(
                s.bus, "/org/freedesktop/Notifications", s.notifications_info->interfaces[0],
                &table, &s, nullptr, nullptr);
            s.notifications_owner = g_bus_own_name_on_connection(
                s.bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                nullptr, nullptr, nullptr);
        }
        GDBusInterfaceVTable table{};
        table.method_call = &Impl::watcher_method;
        table.get_property = &Impl::watcher_property;
        // Registered even when the watcher is off at first: start_watcher() then has only the name
        // to take.
        s.watcher_object = g_dbus_connection_register_object(s.bus, "/StatusNotifierWatcher",
                                                             s.watcher_info->interfaces[0], &table,
                                                             &s, nullptr, nullptr);
        if (s.options.watcher) s.own_watcher();
    });
    // The names are taken before the agent looks for them.
    s.run([&s] { g_dbus_connection_flush_sync(s.bus, nullptr, nullptr); });
    std::unique_lock lock(s.mutex);
    if (s.options.watcher) {
        // Waits on the flag, not on a bare wake-up, because the handlers notify the same condition
        // for other events.
        s.changed.wait_for(lock, std::chrono::seconds(10), [&s] { return s.watcher_owned; });
    }
}

StandInDesktop::~StandInDesktop() {
    Impl& s = *impl_;
    // Names go before the objects behind them, and the flush sends this out before the connection
    // closes. An id of 0 means never taken or already given back. Quitting comes last, as the loop
    // has to run this very work.
    s.run([&s] {
        if (s.watcher_owner) g_bus_unown_name(s.watcher_owner);
        if (s.notifications_owner) g_bus_unown_name(s.notifications_owner);
        if (s.watcher_object) g_dbus_connection_unregister_object(s.bus, s.watcher_object);
        if (s.notifications_object) {
            g_dbus_connection_unregister_object(s.bus, s.notifications_object);
        }
        g_dbus_connection_flush_sync(s.bus, nullptr, nullptr);
        g_main_loop_quit(s.loop);
    });
    // The GLib objects are released after the join, when the loop thread can no longer use them.
    s.thread.join();
    g_dbus_connection_close_sync(s.bus, nullptr, nullptr);
    g_object_unref(s.bus);
    g_dbus_node_info_unref(s.notifications_info);
    g_dbus_node_info_unref(s.watcher_info);
    g_main_loop_unref(s.loop);
    g_main_context_unref(s.context);
}

// Gives a copy made under the lock, so the caller can go through it while new calls arrive.
std::vector<NotifyCall> StandInDesktop::notify_calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

std::vector<std::uint32_t> StandInDesktop::closed_ids() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

std::vector<std::string> StandInDesktop::registrations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->registered;
}

// Gives up the name alone; the object and the recorded registrations stay. To a client it looks as
// if the watcher had left the bus.
void StandInDesktop::stop_watcher() {
    Impl& s = *impl_;
    s.run([&s] {
        if (s.watcher_owner) g_bus_unown_name(s.watcher_owner);
        // Keeps the destructor from giving back the same id again.
        s.watcher_owner = 0;
        g_dbus_connection_flush_sync(s.bus, nullptr, nullptr);
    });
    std::lock_guard lock(s.mutex);
    // Without this reset the next start_watcher() would see the old flag and return before the
    // name is back.
    s.watcher_owned = false;
}

// Call it while the name is not held: own_watcher() overwrites the stored id, and a flag still set
// would end the wait at once. The wait gives up after ten seconds without an error.
void StandInDesktop::start_watcher() {
    Impl& s = *impl_;
    s.run([&s] { s.own_watcher(); });
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, std::chrono::seconds(10), [&s] { return s.watcher_owned; });
}

// Broadcasts the signal for a pressed button. Neither the id nor the key is compared with the
// recorded calls, so the test has to pass the ones it means.
void StandInDesktop::press(std::uint32_t id, const std::string& key) {
    Impl& s = *impl_;
    s.run([&s, id, key] {
        g_dbus_connection_emit_signal(s.bus, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, key.c_str()), nullptr);
        g_dbus_connection_flush_sync(s.bus, nullptr, nullptr);
    });
}

std::string StandInDesktop::call(const std::string& destination, const std::string& path,
                                 const std::string& interface, const std::string& method,
                                 const std::string& args) const {
    GError* error = nullptr;
    GVariant* parameters = nullptr;
    if (!args.empty()) {
        // args is GVariant text and must be a tuple, since D-Bus arguments travel as one. Types
        // are inferred: "(1,)" sends a signed integer, "(uint32 1,)" an unsigned one. Empty args
        // send none.
        parameters = g_variant_parse(nullptr, args.c_str(), nullptr, nullptr, &error);
        if (!parameters) {
            std::string why = error->message;
            g_error_free(error);
            throw std::invalid_argument("stand-in desktop: bad arguments: " + why);
        }
    }
    // Takes over the floating parameters, so they are not released here. It waits up to 5000 ms
    // for the reply.
    GVariant* reply = g_dbus_connection_call_sync(
        impl_->bus, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::string why = error ? error->message : "?";
        if (error) g_error_free(error);
        return "error: " + why;
    }
    // The reply is a tuple too: a method without results gives "()".
    std::string text = print(reply);
    g_variant_unref(reply);
    return text;
}

}  // namespace tandril::test
