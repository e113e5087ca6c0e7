#include "modules/tray/sni/item_client.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/debug_text.hpp"

namespace vindle::modules::tray::sni {
namespace {

// How long one call to an item may take before GDBus gives up on it. The main thread waits for
// far less; an answer that comes later is still taken.
constexpr int kCallTimeoutMs = 5000;

constexpr std::array<std::string_view, 5> kChangeSignals = {
    "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewTitle", "NewStatus"};

using SharedSender = Sender<HostEvent>;

void free_sender(gpointer data) { delete static_cast<SharedSender*>(data); }

void on_item_signal(GDBusConnection* /*connection*/, const gchar* sender, const gchar* path,
                    const gchar* /*interface_name*/, const gchar* signal, GVariant* /*parameters*/,
                    gpointer data) {
  if (sender == nullptr) return;
  const bool properties_changed = std::strcmp(signal, "PropertiesChanged") == 0;
  bool wanted = properties_changed;
  for (const auto name : kChangeSignals) wanted = wanted || name == signal;
  if (wanted) static_cast<SharedSender*>(data)->send(ItemSignal{sender, path});
}

void on_closed(GDBusConnection* /*connection*/, gboolean /*remote_peer_vanished*/, GError* error,
               gpointer data) {
  spdlog::warn("Lost the D-Bus session connection: {}",
               capped(error != nullptr ? error_text(error) : std::string("closed")));
  static_cast<SharedSender*>(data)->send(ConnectionLost{});
}

struct FetchCall {
  SharedSender events;
  std::uint64_t serial;
};

void on_properties(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FetchCall> call(static_cast<FetchCall*>(data));
  PropertiesAnswer answer{call->serial, {}, std::nullopt};
  GDBusMessagePtr reply(
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (reply && g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    GVariant* body = g_dbus_message_get_body(reply.get());
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) {
      GVariantPtr dictionary(g_variant_get_child_value(body, 0));
      answer.properties = read_item_properties(dictionary.get());
      const char* sender = g_dbus_message_get_sender(reply.get());
      answer.owner = sender != nullptr ? sender : "";
    }
  }
  call->events.send(std::move(answer));
}

struct MethodCall {
  SharedSender events;
  std::uint64_t serial;
  std::string failure_line;
  std::string label;
};

void on_method_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<MethodCall> call(static_cast<MethodCall*>(data));
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
  if (!reply) {
    GErrorPtr owned(error);
    spdlog::warn(fmt::runtime(call->failure_line), capped(call->label), capped(error_text(error)));
  }
  call->events.send(CallFinished{call->serial});
}

}  // namespace

ItemClient::ItemClient(GDBusConnection* connection, DbusThread& thread, Sender<HostEvent> events)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection)), g_object_unref),
      thread_(thread),
      events_(std::move(events)) {
  // Subscribed on the D-Bus thread, where the signals are then dispatched. Items send their
  // signals to everyone, so one subscription serves them all.
  thread_.run([this] {
    item_signals_ = g_dbus_connection_signal_subscribe(
        connection_.get(), nullptr, kItemInterface, nullptr, nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_item_signal, new SharedSender(events_), free_sender);
    properties_changed_ = g_dbus_connection_signal_subscribe(
        connection_.get(), nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
        kItemInterface, G_DBUS_SIGNAL_FLAGS_NONE, on_item_signal, new SharedSender(events_),
        free_sender);
    closed_handler_ = g_signal_connect_data(
        connection_.get(), "closed", G_CALLBACK(on_closed), new SharedSender(events_),
        [](gpointer data, GClosure*) { free_sender(data); }, static_cast<GConnectFlags>(0));
  });
}

ItemClient::~ItemClient() {
  g_signal_handler_disconnect(connection_.get(), closed_handler_);
  g_dbus_connection_signal_unsubscribe(connection_.get(), item_signals_);
  g_dbus_connection_signal_unsubscribe(connection_.get(), properties_changed_);
}

std::uint64_t ItemClient::fetch(const std::string& bus_name, const std::string& path) {
  const std::uint64_t serial = next_call_++;
  thread_.post([connection = connection_, events = events_, serial, bus_name, path] {
    GDBusMessagePtr message(g_dbus_message_new_method_call(
        bus_name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll"));
    g_dbus_message_set_body(message.get(), g_variant_new("(s)", kItemInterface));
    g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    g_dbus_connection_send_message_with_reply(
        connection.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr,
        nullptr, on_properties, new FetchCall{events, serial});
  });
  return serial;
}

std::uint64_t ItemClient::call(const std::string& bus_name, const std::string& path,
                               const char* method, GVariant* arguments, std::string failure_line,
                               std::string label) {
  const std::uint64_t serial = next_call_++;
  std::shared_ptr<GVariant> owned_arguments(g_variant_ref_sink(arguments), g_variant_unref);
  auto call = std::make_shared<MethodCall>(
      MethodCall{events_, serial, std::move(failure_line), std::move(label)});
  thread_.post([connection = connection_, arguments = std::move(owned_arguments),
                call = std::move(call), bus_name, path, method] {
    g_dbus_connection_call(connection.get(), bus_name.c_str(), path.c_str(), kItemInterface, method,
                           arguments.get(), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, nullptr, on_method_reply, new MethodCall(*call));
  });
  return serial;
}

}  // namespace vindle::modules::tray::sni
