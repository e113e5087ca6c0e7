#pragma once

// Owning handles for the GLib and GIO objects the StatusNotifierItem code holds, and GError as
// our Error.

#include <gio/gio.h>

#include <string>

#include "util/error.hpp"
#include "util/glib_handle.hpp"
#include "util/handle.hpp"

namespace vindle::modules::tray::sni {

using GDBusConnectionPtr = GObjectPtr<GDBusConnection>;
using GDBusMessagePtr = GObjectPtr<GDBusMessage>;
using GDBusNodeInfoPtr = Handle<GDBusNodeInfo, g_dbus_node_info_unref>;
using GMainContextPtr = Handle<GMainContext, g_main_context_unref>;
using GMainLoopPtr = Handle<GMainLoop, g_main_loop_unref>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;
using GErrorPtr = Handle<GError, g_error_free>;

// The error's message with the remote error name GDBus puts in front of it removed, so log lines
// show the peer's own text ("No such method ..." rather than "GDBus.Error:...: No such ...").
std::string error_text(const GError* error);

// An Error carrying the text of `error`.
Error to_error(const GError* error);

// A new reference to `connection`, for a second owner.
GDBusConnectionPtr share(GDBusConnection* connection);

}  // namespace vindle::modules::tray::sni
