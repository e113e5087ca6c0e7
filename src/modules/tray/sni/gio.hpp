#pragma once

// Owning handles for the GLib and GIO objects the StatusNotifierItem code holds.

#include <gio/gio.h>

#include "util/glib_error.hpp"
#include "util/glib_handle.hpp"
#include "util/handle.hpp"

namespace vindle::modules::tray::sni {

// Shared by the tray, the watcher, the host and the work they post to the D-Bus thread.
using GDBusConnectionPtr = GObjectRef<GDBusConnection>;
using GDBusMessagePtr = GObjectPtr<GDBusMessage>;
using GDBusNodeInfoPtr = Handle<GDBusNodeInfo, g_dbus_node_info_unref>;
using GMainContextPtr = Handle<GMainContext, g_main_context_unref>;
using GMainLoopPtr = Handle<GMainLoop, g_main_loop_unref>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;
// An owned GError; an out-parameter is a GErrorOut.
using GErrorPtr = Handle<GError, g_error_free>;

// A new reference to `connection`, for a second owner.
inline GDBusConnectionPtr share(GDBusConnection* connection) {
  return GDBusConnectionPtr::share(connection);
}

}  // namespace vindle::modules::tray::sni
