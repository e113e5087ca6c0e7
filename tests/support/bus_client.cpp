/*
 * Connects a test to a message bus through GDBus, makes blocking method calls and records signals.
 * Every call goes through one function that splits the method name and packs the reply or the
 * error into a CallResult; the watcher and name helpers only fill in its arguments. Signals take
 * another path: listen subscribes on a private main context, and the record grows only when heard
 * runs that context, directly or through wait_for_signals.
 */
#include "support/bus_client.hpp"

#include <stdexcept>

#include "support/wait.hpp"

namespace vindle::test {

std::string CallResult::text() const {
  if (!value) return error_name + ": " + error_message;
  // FALSE leaves out type annotations, so a tuple holding the uint32 1 prints as (1,) and not as
  // (uint32 1,).
  gchar* printed = g_variant_print(value.get(), FALSE);
  std::string out = printed;
  g_free(printed);
  return out;
}

BusClient::BusClient(const std::string& address) : context_(g_main_context_new()) {
  // Signals are dispatched on our own context, which only `heard` runs.
  g_main_context_push_thread_default(context_.get());
  GError* error = nullptr;
  connection_.reset(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_main_context_pop_thread_default(context_.get());
  if (!connection_) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot connect to the test bus: " + message);
  }
  // With exit-on-close set, GLib would raise SIGTERM in the test process once the bus goes away.
  g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
}

BusClient::~BusClient() {
  // Unsubscribing comes first because the handlers hold a raw pointer to heard_; the loop below
  // then runs what is still queued while the members exist.
  for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(get(), id);
  g_dbus_connection_close_sync(get(), nullptr, nullptr);
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

std::string BusClient::unique_name() const { return g_dbus_connection_get_unique_name(get()); }

CallResult BusClient::call(const std::string& destination, const std::string& path,
                           const std::string& method, GVariant* arguments) const {
  // The last dot separates the two parts: org.example.Iface.Ping gives interface org.example.Iface
  // and member Ping.
  const auto dot = method.rfind('.');
  GError* error = nullptr;
  CallResult result;
  result.value.reset(g_dbus_connection_call_sync(get(), destination.c_str(), path.c_str(),
                                                 method.substr(0, dot).c_str(),
                                                 method.substr(dot + 1).c_str(), arguments, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
  if (error != nullptr) {
    // Null for an error GLib raised itself, such as the 5000 ms timeout; error_name is then empty
    // and only the message explains the failure. The name must be read before the strip below
    // removes it from the message.
    gchar* name = g_dbus_error_get_remote_error(error);
    result.error_name = name != nullptr ? name : "";
    g_free(name);
    g_dbus_error_strip_remote_error(error);
    result.error_message = error->message;
    g_error_free(error);
  }
  return result;
}

CallResult BusClient::watcher(const std::string& method, GVariant* arguments) const {
  return call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", method, arguments);
}

std::string BusClient::watcher_property(const std::string& name) const {
  return watcher("org.freedesktop.DBus.Properties.Get",
                 g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", name.c_str()))
      .text();
}

unsigned BusClient::request_name(const std::string& name, unsigned flags) const {
  const CallResult result =
      call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.RequestName",
           g_variant_new("(su)", name.c_str(), flags));
  if (!result.ok()) throw std::runtime_error("RequestName failed: " + result.error_message);
  guint32 answer = 0;
  g_variant_get(result.value.get(), "(u)", &answer);
  return answer;
}

void BusClient::listen(const std::string& interface_name) {
  g_main_context_push_thread_default(context_.get());
  // The handler gets the address of heard_, which stays valid because a BusClient can be neither
  // copied nor moved.
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      get(), nullptr, interface_name.c_str(), nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
         GVariant* parameters, gpointer data) {
        gchar* printed = g_variant_print(parameters, FALSE);
        static_cast<std::vector<HeardSignal>*>(data)->push_back(std::string(member) + printed);
        g_free(printed);
      },
      &heard_, nullptr));
  g_main_context_pop_thread_default(context_.get());
  // A round trip, so the bus has our match rule before the test goes on.
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId", nullptr);
}

std::vector<HeardSignal> BusClient::heard() {
  // FALSE means never block: the loop ends when no source is ready. The list is not cleared, so
  // later calls return the earlier signals too.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
  return heard_;
}

bool BusClient::wait_for_signals(std::size_t count) {
  return wait_until([&] { return heard().size() >= count; }, std::chrono::seconds(5));
}

}  // namespace vindle::test
