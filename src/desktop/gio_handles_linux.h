/*
 * Deleters that let unique_ptr own GLib pointers, so a reference is dropped or memory freed on
 * every way out of a scope. A handle must be given a reference the caller owns, not a borrowed
 * one. unique_ptr skips the deleter for null, so an empty handle is valid.
 */
#pragma once
// Owning handles for the GLib and GIO objects the Linux desktop code keeps.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace tandril::desktop::gio {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct CharFree {
    void operator()(gchar* text) const { g_free(text); }
};
using Chars = std::unique_ptr<gchar, CharFree>;

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfo = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

// Copies the text, so the result outlives the error.
inline std::string message(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

}  // namespace tandril::desktop::gio
