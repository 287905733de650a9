/*
 * Puts an icon with a Quit menu into the panel by exporting two objects on the session bus, the
 * item and its menu. Both share one pair of static callbacks, on_method and on_get_property, which
 * tell them apart by interface name. The constructor exports the objects, then asks for the bus
 * name, then watches for the panel's watcher; each appearance of the watcher leads to a
 * registration. Menu calls pass through menu_method to free functions that answer the invocation.
 * Clicks come back from these as pairs and reach menu_event, which leaves the quit itself to an
 * idle callback.
 */
#include "desktop/status_icon_linux.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/config/version.h"
#include "core/log/log.h"
#include "desktop/app_name.h"
#include "desktop/log_tag.h"
#include "desktop/systray_const.h"

namespace tandril::desktop {

namespace {

using client_const::CTX_SYSTRAY;

// Must equal the interface name in kMenuXml: the callbacks compare against it, and a mismatch
// would send menu calls down the item's branch.
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The layout never changes, so its revision never does.
constexpr guint32 kLayoutRevision = 1;

// GDBus checks incoming calls against this text before on_method sees them. A property added here
// also needs a branch in on_get_property that returns the type given here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The g_variant_get format strings in the answer functions rely on the argument types given here.
// A method added here also needs an entry in one of the two tables in menu_method.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// Ids from the bus have to be checked here, because item_properties takes every id other than 0
// for Quit.
bool known_item(int id) {
    return id == 0 || id == StatusIcon::QUIT_ITEM;
}

// The properties of one menu item.
GVariant* item_properties(int id) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The root is only a container: this property tells the host that it has children to show, and
    // it needs no label.
    if (id == 0) {
        g_variant_builder_add(&builder, "{sv}", "children-display",
                              g_variant_new_string("submenu"));
    } else {
        g_variant_builder_add(&builder, "{sv}", "label",
                              g_variant_new_string(systray_const::CMD_EXIT_TXT));
        g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&builder);
}

// Builds the (id, properties, children) node of one item. A depth of 0 leaves the children out,
// and a negative depth sets no limit: layout(0, -1) calls layout(1, -2), which stops because only
// the root has children. The result is a floating reference that the caller's g_variant_new or
// builder takes over.
GVariant* layout(int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        g_variant_builder_add(&children, "v", layout(StatusIcon::QUIT_ITEM, depth - 1));
    }
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id), g_variant_builder_end(&children));
}

// The icon as ARGB32 pixels in network byte order: a rounded blue square
// with a white "T", drawn here so that no icon file has to be installed.
GVariant* icon_pixmap(int size) {
    // All bytes start at zero, so the pixels skipped below, outside the rounded corners, keep
    // alpha 0 and stay transparent.
    std::vector<guint8> pixels(static_cast<std::size_t>(size * size * 4), 0);
    const int radius = size / 5;
    // Measures the distance to the nearest point of the square shrunk by the radius, so only the
    // corners are cut. For size 22 the radius is 4 and the limits are 4 and 17: pixel (0,0) gives
    // 16 + 16 = 32, more than 16, and is outside, while (0,10) gives 16 and is inside.
    auto inside = [&](int x, int y) {
        const int cx = x < radius ? radius : (x >= size - radius ? size - radius - 1 : x);
        const int cy = y < radius ? radius : (y >= size - radius ? size - radius - 1 : y);
        const int dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= radius * radius;
    };
    // For size 22 the bar covers rows 5 and 6 and columns 5 to 15, and the stem columns 10 and 11
    // in rows 5 to 15. The end values are exclusive.
    const int bar_top = size / 4, bar_bottom = bar_top + size / 8;
    const int stem_left = size / 2 - size / 12, stem_right = size / 2 + size / 12;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (!inside(x, y)) continue;
            const bool bar = y >= bar_top && y < bar_bottom && x >= size / 4 && x < size * 3 / 4;
            const bool stem = y >= bar_top && y < size * 3 / 4 && x >= stem_left && x < stem_right;
            // Rows follow each other without padding, four bytes a pixel: in the size 22 icon, x =
            // 1 and y = 2 start at byte (2 * 22 + 1) * 4 = 180.
            guint8* p = &pixels[static_cast<std::size_t>((y * size + x) * 4)];
            p[0] = 0xff;  // alpha
            if (bar || stem) {
                p[1] = p[2] = p[3] = 0xff;
            } else {
                p[1] = 0x1f;
                p[2] = 0x6f;
                p[3] = 0xc4;
            }
        }
    }
    // Copies the pixels, so the vector may go when the function returns.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(),
                                                sizeof(guint8));
    return g_variant_new("(ii@ay)", size, size, bytes);
}

GVariant* pixmaps() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    // Two sizes let the host take the one nearer to its panel's height instead of scaling a single
    // picture.
    for (int size : {22, 44}) g_variant_builder_add_value(&builder, icon_pixmap(size));
    return g_variant_builder_end(&builder);
}

// The element type has to be named, since an empty array has no child to take it from.
GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

std::string version_text() {
    const meta::VersionNumbers v = meta::version_numbers();
    return std::string(client_const::APP_NAME) + " " + std::to_string(v.major) + "." +
           std::to_string(v.minor) + "." + std::to_string(v.patch);
}

GDBusInterfaceVTable vtable(GDBusInterfaceMethodCallFunc method,
                            GDBusInterfaceGetPropertyFunc get) {
    // Value-initialised, so the setter stays null; that fits the XML, where each property is
    // read-only.
    GDBusInterfaceVTable table{};
    table.method_call = method;
    table.get_property = get;
    return table;
}

}  // namespace

// GDBus delivers the callbacks in the main context that is the thread's default at this point, so
// construct the icon on the thread that is to run them. They carry `this` as a plain pointer,
// which the destructor has to withdraw.
StatusIcon::StatusIcon(GDBusConnection* bus, std::function<void()> on_quit)
    : bus_(bus),
      on_quit_(std::move(on_quit)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      item_info_(g_dbus_node_info_new_for_xml(kItemXml, nullptr)),
      menu_info_(g_dbus_node_info_new_for_xml(kMenuXml, nullptr)) {
    // A local table is enough, because GDBus copies it on registration.
    const GDBusInterfaceVTable table = vtable(&StatusIcon::on_method, &StatusIcon::on_get_property);
    GError* raw_error = nullptr;
    item_object_ = g_dbus_connection_register_object(bus_, ITEM_PATH, item_info_->interfaces[0],
                                                     &table, this, nullptr, &raw_error);
    gio::Error item_error(raw_error);
    // GLib wants the error pointer null on entry, and item_error already holds the first call's
    // result.
    raw_error = nullptr;
    menu_object_ = g_dbus_connection_register_object(bus_, MENU_PATH, menu_info_->interfaces[0],
                                                     &table, this, nullptr, &raw_error);
    gio::Error menu_error(raw_error);
    // An id of 0 means that the export failed. With either object absent the name and the watch
    // are not set up, so no panel is told of a half-working icon; the destructor still unregisters
    // the one that succeeded.
    if (!item_object_ || !menu_object_) {
        log::warn("Cannot export the status icon: {}", CTX_SYSTRAY,
                  gio::message(item_error ? item_error.get() : menu_error.get()));
        return;
    }
    // Asked for before the registration below is sent, on the same
    // connection: the bus has given the name by the time the watcher looks.
    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    // GDBus reports the current state soon after this call, even when nobody owns the name. That
    // first report is how on_watcher_vanished learns that there is no host at start-up.
    watch_ = g_bus_watch_name_on_connection(bus_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &StatusIcon::on_watcher_appeared,
                                            &StatusIcon::on_watcher_vanished, this, nullptr);
}

// Withdraws everything that holds `this`. The pending quit goes first, because its callback would
// use the icon. Each id is tested, as the constructor may have returned early and left some at 0.
StatusIcon::~StatusIcon() {
    if (quit_source_) {
        g_source_destroy(quit_source_);
        g_source_unref(quit_source_);
    }
    if (watch_) g_bus_unwatch_name(watch_);
    if (owner_) g_bus_unown_name(owner_);
    if (menu_object_) g_dbus_connection_unregister_object(bus_, menu_object_);
    if (item_object_) g_dbus_connection_unregister_object(bus_, item_object_);
}

void StatusIcon::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    static_cast<StatusIcon*>(self)->register_with_watcher();
}

// Also called at the start when no watcher runs, so registered_once_ decides which message fits. A
// start without a panel logs the no-host line once; if a panel then comes and goes, each departure
// logs the other line.
void StatusIcon::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* icon = static_cast<StatusIcon*>(self);
    if (icon->registered_once_) {
        log::info("The panel's status icon host went away; the icon comes back with it",
                  CTX_SYSTRAY);
    } else if (!icon->said_no_host_) {
        icon->said_no_host_ = true;
        log::info(
            "No status icon host on the session bus: no tray icon (quit with the web "
            "page's terminate or SIGTERM)",
            CTX_SYSTRAY);
    }
}

void StatusIcon::register_with_watcher() {
    // Asynchronous: the watcher calls back into the item while it registers.
    g_dbus_connection_call(
        bus_, WATCHER_NAME, "/StatusNotifierWatcher", WATCHER_NAME, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // The call passes no user data, so a reply that comes after the icon is destroyed
            // touches nothing of it. A watcher that stays silent for 5000 ms ends here as an error
            // too.
            GError* raw_error = nullptr;
            gio::Variant reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
            gio::Error error(raw_error);
            if (error) {
                log::warn("The panel did not take the status icon: {}", CTX_SYSTRAY,
                          gio::message(error.get()));
            } else {
                log::info("Status icon registered with the panel", CTX_SYSTRAY);
            }
        },
        nullptr);
    // Set once the call is sent, without waiting for the reply: it records that a watcher was
    // there, not that it accepted the icon.
    registered_once_ = true;
}

// Returns a new floating value that GDBus takes over. Each property declared in the two XML texts
// has a branch here.
GVariant* StatusIcon::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                      const gchar* interface, const gchar* property, GError**,
                                      gpointer) {
    const std::string name = property;
    // The interface has to be tested before the name, because both interfaces have a Status and an
    // IconThemePath. The menu's IconThemePath is a string array, the item's a single string.
    if (std::string(interface) == kMenuInterface) {
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("tandril");
    if (name == "Title") return g_variant_new_string(client_const::APP_NAME);
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    // The fields are icon name, icon pixels, title and text. The temporary from version_text()
    // lives until the call ends, and g_variant_new copies the string.
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), client_const::APP_NAME,
                             version_text().c_str());
    }
    // Tells the host to open the menu on a plain click as well, which is why on_method can answer
    // Activate with an empty reply.
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
    return nullptr;
}

// Each invocation must be answered exactly once. The item's own methods have no out arguments, so
// an empty reply fits all four; menu calls are answered further down.
void StatusIcon::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) {
    auto* icon = static_cast<StatusIcon*>(self);
    if (std::string(interface) == kMenuInterface) {
        icon->menu_method(method, parameters, invocation);
        return;
    }
    // Activate, SecondaryActivate, ContextMenu, Scroll: the menu is the
    // only thing the icon offers, and the host shows it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

bool StatusIcon::menu_event(int id, const std::string& event) {
    // Hosts also report events such as "opened" and "hovered"; these, and clicks on the root, end
    // here.
    if (id != QUIT_ITEM || event != "clicked") return false;
    // The click is answered first; the quit starts from an idle callback.
    if (!quit_source_) {
        // The member keeps its own reference beside the main context's, so the destructor can
        // still cancel the source. While one is pending, further clicks start no second quit.
        quit_source_ = g_idle_source_new();
        g_source_set_callback(
            quit_source_,
            [](gpointer self) -> gboolean {
                auto* icon = static_cast<StatusIcon*>(self);
                // Drops the member's reference and clears the pointer before on_quit_ runs, so
                // that a later click can start a new quit if this one did not end the program.
                g_source_unref(icon->quit_source_);
                icon->quit_source_ = nullptr;
                if (icon->on_quit_) icon->on_quit_();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        // A null context stands for the global default one in both calls, so this works with or
        // without a context of the thread's own.
        g_source_attach(quit_source_, g_main_context_get_thread_default());
    }
    return true;
}

namespace {

// The com.canonical.dbusmenu calls that only read the menu: each answers
// its invocation.
void answer_unknown_id(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                               "no such menu item");
}

void answer_layout(GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 parent = 0, depth = 0;
    // The null skips the list of wanted property names: the reply carries all properties whatever
    // the caller asked for.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    if (!known_item(parent)) return answer_unknown_id(invocation);
    // For parent 0 and depth -1 the reply is revision 1 and the root with Quit as its one child;
    // with depth 0 the root comes without children.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout(parent, depth)));
}

void answer_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    std::vector<int> wanted;
    gint32 id = 0;
    while (g_variant_iter_loop(ids, "i", &id)) wanted.push_back(id);
    g_variant_iter_free(ids);
    // An empty list asks for all items. Otherwise unknown ids are left out without an error: {1,
    // 7} is answered with item 1 alone.
    if (wanted.empty()) wanted = {0, StatusIcon::QUIT_ITEM};
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (int item : wanted) {
        if (known_item(item)) {
            g_variant_builder_add(&builder, "(i@a{sv})", item, item_properties(item));
        }
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
}

void answer_property(GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    // Built before the id is checked, so for an unknown id this holds Quit's properties; the
    // known_item test in the lookup below keeps them from being sent. The floating value is sunk
    // so that the handle owns a real reference.
    gio::Variant properties(g_variant_ref_sink(item_properties(id)));
    GVariant* value =
        known_item(id) ? g_variant_lookup_value(properties.get(), name, nullptr) : nullptr;
    if (!value) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "com.canonical.dbusmenu.Error.UnknownProperty", "no such property");
        return;
    }
    // The lookup returned a full reference and "(v)" adds its own, so ours is dropped afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
}

// False means that the host need not fetch the layout again, which holds for a menu that never
// changes.
void answer_about_to_show(GVariant*, GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void answer_about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    // The call still succeeds with unknown ids in it: {0, 7} gives no updates and 7 in the error
    // list.
    while (g_variant_iter_loop(ids, "i", &id)) {
        if (!known_item(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
}

// The calls that report clicks answer first and hand back the (item,
// event) pairs of known items, which the icon acts on once the caller has
// its answer.
using MenuEvents = std::vector<std::pair<int, std::string>>;

MenuEvents answer_event(GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!known_item(id)) {
        answer_unknown_id(invocation);
        return {};
    }
    // The event name points into the parameters, which belong to the invocation, and answering
    // gives the invocation away. The copy therefore has to be made before the reply.
    MenuEvents taken{{id, event ? event : ""}};
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return taken;
}

MenuEvents answer_event_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    MenuEvents taken;
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* data = nullptr;
    guint32 timestamp = 0;
    // Unlike g_variant_iter_loop, this call frees nothing between rounds, so each round has to
    // release its own `data`. With events for items 1 and 9, the first is taken and 9 goes into
    // the error list.
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &timestamp)) {
        if (known_item(id)) {
            taken.emplace_back(id, event ? event : "");
        } else {
            g_variant_builder_add(&errors, "i", id);
        }
        g_variant_unref(data);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    return taken;
}

}  // namespace

void StatusIcon::menu_method(const std::string& method, GVariant* parameters,
                             GDBusMethodInvocation* invocation) {
    using Query = void (*)(GVariant*, GDBusMethodInvocation*);
    using Click = MenuEvents (*)(GVariant*, GDBusMethodInvocation*);
    // Queries answer and are done, while clicks also return the events to act on. Both tables are
    // built on the first call and only read after that.
    static const std::map<std::string, Query, std::less<>> queries = {
        {"GetLayout", answer_layout},
        {"GetGroupProperties", answer_group_properties},
        {"GetProperty", answer_property},
        {"AboutToShow", answer_about_to_show},
        {"AboutToShowGroup", answer_about_to_show_group},
    };
    static const std::map<std::string, Click, std::less<>> clicks = {
        {"Event", answer_event},
        {"EventGroup", answer_event_group},
    };
    if (const auto query = queries.find(method); query != queries.end()) {
        query->second(parameters, invocation);
    } else if (const auto click = clicks.find(method); click != clicks.end()) {
        // The call in the loop header runs once and has sent the reply before the first
        // menu_event. Two clicks on Quit in one group still start one quit, as quit_source_ is set
        // by then.
        for (const auto& [item, name] : click->second(parameters, invocation))
            menu_event(item, name);
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
}

}  // namespace tandril::desktop
