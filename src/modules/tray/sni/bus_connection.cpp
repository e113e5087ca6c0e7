/*
 * Opens a session bus connection of its own on the D-Bus thread while the caller blocks for a
 * limited time. connect_session_bus posts the asynchronous connect along with a shared answer, and
 * on_connected fills that answer with the connection or the error.
 */
#include "modules/tray/sni/bus_connection.hpp"

#include <cstdlib>
#include <string>

#include "util/glib_box.hpp"

namespace vindle::modules::tray::sni {
namespace {

using Connected = DbusAnswer<GDBusConnectionPtr>;

void on_connected(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  // Takes back the box given when the connect began, so it is freed on both ways out.
  const GBox<Connected> answer = GBox<Connected>::take(data);
  GErrorOut error;
  GDBusConnectionPtr connection(g_dbus_connection_new_for_address_finish(result, error.out()));
  if (!connection) {
    answer->fail(std::make_exception_ptr(error.to_error()));
    return;
  }
  // Losing the bus must not end the whole process.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  // A waiter that gave up leaves the connection here, and with it the socket.
  answer->set(std::move(connection));
}

}  // namespace

GDBusConnectionPtr connect_session_bus(DbusThread& thread, std::chrono::milliseconds timeout) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    throw Error("DBUS_SESSION_BUS_ADDRESS is not set");
  }
  Connected answer;
  // Shared with the posted work, which may outlive this call.
  const GObjectRef<GCancellable> cancellable(g_cancellable_new());
  // The address is copied because the work may run after this call has returned.
  thread.post([answer, address = std::string(address), cancellable] {
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), on_connected, GBox<Connected>::give(answer));
  });
  auto connection = answer.wait(timeout);
  if (!connection) {
    // Stops a connect still under way; on_connected is still called, with an error, and frees its
    // box.
    g_cancellable_cancel(cancellable.get());
    throw Error("The session bus did not answer in time");
  }
  return std::move(*connection);
}

}  // namespace vindle::modules::tray::sni
