#include "modules/tray/sni/bus_connection.hpp"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace vindle::modules::tray::sni {
namespace {

// One connection attempt, shared by the waiting thread and the reply on the D-Bus thread.
struct Attempt {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;  // the waiter gave up: the reply disposes of the connection
  GDBusConnectionPtr connection;
  std::string error;
};

void on_connected(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Attempt>> attempt(static_cast<std::shared_ptr<Attempt>*>(data));
  GError* raw_error = nullptr;
  GDBusConnectionPtr connection(g_dbus_connection_new_for_address_finish(result, &raw_error));
  GErrorPtr error(raw_error);
  std::lock_guard lock((*attempt)->mutex);
  if ((*attempt)->abandoned) return;  // `connection` is released, and with it the socket
  (*attempt)->done = true;
  if (connection) {
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    (*attempt)->connection = std::move(connection);
  } else {
    (*attempt)->error = error_text(error.get());
  }
  (*attempt)->finished.notify_all();
}

}  // namespace

GDBusConnectionPtr connect_session_bus(DbusThread& thread, std::chrono::milliseconds timeout) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    throw Error("DBUS_SESSION_BUS_ADDRESS is not set");
  }
  auto attempt = std::make_shared<Attempt>();
  // Shared with the posted work, which may outlive this call.
  std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), g_object_unref);
  thread.post([attempt, address = std::string(address), cancellable] {
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), on_connected, new std::shared_ptr<Attempt>(attempt));
  });

  std::unique_lock lock(attempt->mutex);
  if (!attempt->finished.wait_for(lock, timeout, [&] { return attempt->done; })) {
    attempt->abandoned = true;
    g_cancellable_cancel(cancellable.get());
    throw Error("The session bus did not answer in time");
  }
  if (!attempt->connection) throw Error(attempt->error);
  return std::move(attempt->connection);
}

}  // namespace vindle::modules::tray::sni
