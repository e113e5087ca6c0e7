/*
 * Turns GLib errors into readable text and exceptions, and makes further counted references to a
 * connection.
 */
#include "modules/tray/sni/gio.hpp"

namespace vindle::modules::tray::sni {

std::string error_text(const GError* error) {
  if (error == nullptr) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) {
    GError copy = *error;
    // Stripping frees the old message and puts a new one in its place, so it works on a duplicate.
    copy.message = g_strdup(error->message);
    g_dbus_error_strip_remote_error(&copy);
    std::string text = copy.message;
    g_free(copy.message);
    return text;
  }
  return error->message;
}

Error to_error(const GError* error) { return Error(error_text(error)); }

GDBusConnectionPtr share(GDBusConnection* connection) {
  return GDBusConnectionPtr(G_DBUS_CONNECTION(g_object_ref(connection)));
}

}  // namespace vindle::modules::tray::sni
