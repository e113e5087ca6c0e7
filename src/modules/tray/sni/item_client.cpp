#include "modules/tray/sni/item_client.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "util/debug_text.hpp"
#include "util/glib_box.hpp"
#include "util/sanitizers.hpp"

namespace vindle::modules::tray::sni {

// Filled by the filters on GDBus's worker thread, emptied by the main thread.
struct ItemInbox {
  std::mutex mutex;
  // Counts the reading connections: a filter of an earlier one that still runs is ignored.
  std::uint64_t generation = 0;
  std::unordered_set<std::uint32_t> awaited;  // reads on the current reading connection
  std::vector<ItemEvent> events;
  bool too_large_seen = false;  // the current reading connection took an oversized answer
  GDBusConnectionPtr opened;    // a reading connection the thread opened, not yet taken
  bool opening = false;
};

namespace {

// How long one call to an item may take before GDBus gives up on it.
constexpr int kCallTimeoutMs = 5000;

constexpr std::array<std::string_view, 5> kChangeSignals = {
    "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewTitle", "NewStatus"};

// What a filter is handed: the inbox and the reading connection it serves (0 for the shared
// connection, whose filter takes signals only).
struct FilterData {
  std::shared_ptr<ItemInbox> inbox;
  std::uint64_t generation = 0;
};

FilterData* filter_data(gpointer data) {
  // GDBus hands the data to its worker behind locks ThreadSanitizer cannot see.
  sanitizers::handoff_acquire(data);
  return static_cast<FilterData*>(data);
}

// The bytes `value` takes, found without serialising what GDBus built as a tree of values
// (a pixmap's bytes are one flat value already).
std::size_t value_size(GVariant* value) {
  const GVariantType* type = g_variant_get_type(value);
  if (!g_variant_type_is_container(type)) return g_variant_get_size(value);
  if (g_variant_type_is_array(type) && g_variant_type_is_basic(g_variant_type_element(type)) &&
      !g_variant_type_is_subtype_of(g_variant_type_element(type), G_VARIANT_TYPE_STRING) &&
      !g_variant_type_is_subtype_of(g_variant_type_element(type), G_VARIANT_TYPE_OBJECT_PATH) &&
      !g_variant_type_is_subtype_of(g_variant_type_element(type), G_VARIANT_TYPE_SIGNATURE)) {
    return g_variant_get_size(value);
  }
  std::size_t total = 0;
  const gsize count = g_variant_n_children(value);
  for (gsize i = 0; i < count; ++i) {
    GVariantPtr child(g_variant_get_child_value(value, i));
    total += value_size(child.get());
    if (total > kMaxAnswerBytes) break;
  }
  return total;
}

PropertiesAnswer read_answer(GDBusMessage* reply, std::uint32_t serial) {
  PropertiesAnswer answer{serial, {}, std::nullopt, false};
  if (g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return answer;
  GVariant* body = g_dbus_message_get_body(reply);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return answer;
  if (value_size(body) > kMaxAnswerBytes) {
    answer.too_large = true;
    return answer;
  }
  GVariantPtr dictionary(g_variant_get_child_value(body, 0));
  answer.properties = read_item_properties(dictionary.get());
  const char* sender = g_dbus_message_get_sender(reply);
  answer.owner = sender != nullptr ? sender : "";
  return answer;
}

// Takes the replies to our reads on the reading connection; lets everything else through.
GDBusMessage* on_reading_message(GDBusConnection* /*connection*/, GDBusMessage* message,
                                 gboolean incoming, gpointer data) {
  if (!incoming) return message;
  const auto type = g_dbus_message_get_message_type(message);
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) {
    return message;
  }
  const FilterData* filter = filter_data(data);
  ItemInbox& inbox = *filter->inbox;
  const std::uint32_t serial = g_dbus_message_get_reply_serial(message);
  {
    std::lock_guard lock(inbox.mutex);
    // Replies to GDBus's own calls (Hello) pass.
    if (filter->generation != inbox.generation || inbox.awaited.erase(serial) == 0) {
      return message;
    }
  }
  PropertiesAnswer answer = read_answer(message, serial);
  g_object_unref(message);
  std::lock_guard lock(inbox.mutex);
  if (filter->generation == inbox.generation) {
    inbox.too_large_seen = inbox.too_large_seen || answer.too_large;
    inbox.events.emplace_back(std::move(answer));
  }
  return nullptr;
}

bool is_change_signal(GDBusMessage* message) {
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (interface == nullptr || member == nullptr) return false;
  if (std::strcmp(interface, kItemInterface) == 0) {
    return std::find(kChangeSignals.begin(), kChangeSignals.end(), member) != kChangeSignals.end();
  }
  if (std::strcmp(interface, "org.freedesktop.DBus.Properties") != 0 ||
      std::strcmp(member, "PropertiesChanged") != 0) {
    return false;
  }
  GVariant* body = g_dbus_message_get_body(message);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sa{sv}as)"))) return false;
  GVariantPtr changed_interface(g_variant_get_child_value(body, 0));
  return std::strcmp(g_variant_get_string(changed_interface.get(), nullptr), kItemInterface) == 0;
}

// Takes the items' change signals on the shared connection; lets everything else through.
GDBusMessage* on_shared_message(GDBusConnection* /*connection*/, GDBusMessage* message,
                                gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) {
    return message;
  }
  const char* sender = g_dbus_message_get_sender(message);
  const char* path = g_dbus_message_get_path(message);
  if (sender == nullptr || path == nullptr || !is_change_signal(message)) return message;
  ItemInbox& inbox = *filter_data(data)->inbox;
  {
    std::lock_guard lock(inbox.mutex);
    inbox.events.emplace_back(ItemSignal{sender, path});
  }
  g_object_unref(message);
  return nullptr;
}

guint add_filter(GDBusConnection* connection, GDBusMessageFilterFunction function,
                 std::shared_ptr<ItemInbox> inbox, std::uint64_t generation) {
  gpointer data = GBox<FilterData>::give(FilterData{std::move(inbox), generation});
  sanitizers::handoff_release(data);
  return g_dbus_connection_add_filter(connection, function, data, GBox<FilterData>::destroy);
}

// The subscriptions only make the bus route the signals to us: the filter takes them first.
void ignore_signal(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                   const gchar* /*interface_name*/, const gchar* /*signal*/,
                   GVariant* /*parameters*/, gpointer /*data*/) {}

using LostSender = Sender<ConnectionLost>;

void on_closed(GDBusConnection* /*connection*/, gboolean /*remote_peer_vanished*/, GError* error,
               gpointer data) {
  spdlog::warn("Lost the D-Bus session connection: {}",
               capped(error != nullptr ? error_text(error) : std::string("closed")));
  static_cast<LostSender*>(data)->send(ConnectionLost{});
}

void on_reading_opened(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  const auto inbox = GBox<std::shared_ptr<ItemInbox>>::take(data);
  GErrorOut error;
  GDBusConnectionPtr connection(g_dbus_connection_new_for_address_finish(result, error.out()));
  if (!connection) {
    spdlog::warn("Failed to open a D-Bus connection for reading SNI items: {}",
                 capped(error.text()));
  } else {
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  }
  std::lock_guard lock((*inbox)->mutex);
  (*inbox)->opening = false;
  (*inbox)->opened = std::move(connection);
}

struct MethodCall {
  std::string failure_line;
  std::string label;
};

void on_method_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const auto call = GBox<MethodCall>::take(data);
  GErrorOut error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply) {
    spdlog::warn(fmt::runtime(call->failure_line), capped(call->label), capped(error.text()));
  }
}

}  // namespace

ItemClient::ItemClient(GDBusConnection* connection, DbusThread& thread, Sender<ConnectionLost> lost)
    : connection_(share(connection)), thread_(thread), inbox_(std::make_shared<ItemInbox>()) {
  signal_filter_ = add_filter(connection, on_shared_message, inbox_, 0);
  // Subscribed on the D-Bus thread, where the closing of the connection is then told. Items
  // send their signals to everyone, so one subscription serves them all.
  thread_.run([this, lost = std::move(lost)] {
    item_signals_ = g_dbus_connection_signal_subscribe(
        connection_.get(), nullptr, kItemInterface, nullptr, nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, ignore_signal, nullptr, nullptr);
    properties_changed_ = g_dbus_connection_signal_subscribe(
        connection_.get(), nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
        kItemInterface, G_DBUS_SIGNAL_FLAGS_NONE, ignore_signal, nullptr, nullptr);
    closed_handler_ = g_signal_connect_data(
        connection_.get(), "closed", G_CALLBACK(on_closed), GBox<LostSender>::give(lost),
        GBox<LostSender>::destroy_closure, static_cast<GConnectFlags>(0));
  });
  open_reading();
}

ItemClient::~ItemClient() {
  g_signal_handler_disconnect(connection_.get(), closed_handler_);
  g_dbus_connection_signal_unsubscribe(connection_.get(), item_signals_);
  g_dbus_connection_signal_unsubscribe(connection_.get(), properties_changed_);
  g_dbus_connection_remove_filter(connection_.get(), signal_filter_);
  close_reading();
}

void ItemClient::open_reading() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return;
  {
    std::lock_guard lock(inbox_->mutex);
    if (std::exchange(inbox_->opening, true)) return;
  }
  thread_.post([inbox = inbox_, address = std::string(address)] {
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, on_reading_opened, GBox<std::shared_ptr<ItemInbox>>::give(inbox));
  });
}

void ItemClient::close_reading() {
  if (!reading_) return;
  {
    std::lock_guard lock(inbox_->mutex);
    ++inbox_->generation;
    inbox_->awaited.clear();
    inbox_->too_large_seen = false;
  }
  g_dbus_connection_remove_filter(reading_.get(), reading_filter_);
  reading_filter_ = 0;
  // Closed on the thread, whose context finishes the closing; the read buffer GDBus grew for a
  // large answer, which it never shrinks, goes with the connection.
  thread_.post([connection = reading_] {
    g_dbus_connection_close(
        connection.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          g_dbus_connection_close_finish(G_DBUS_CONNECTION(source), result, nullptr);
        },
        nullptr);
  });
  reading_.reset();
}

std::uint32_t ItemClient::fetch(const std::string& bus_name, const std::string& path) {
  if (!reading_) return 0;
  GDBusMessagePtr message(g_dbus_message_new_method_call(
      bus_name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll"));
  g_dbus_message_set_body(message.get(), g_variant_new("(s)", kItemInterface));
  g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  guint32 serial = 0;
  GErrorOut error;
  // Under the inbox's lock, so that the serial is awaited before its reply can come.
  std::lock_guard lock(inbox_->mutex);
  if (!g_dbus_connection_send_message(reading_.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                      &serial, error.out())) {
    spdlog::debug("Failed to read SNI item {}: {}", capped(bus_name), capped(error.text()));
    return 0;
  }
  inbox_->awaited.insert(serial);
  return serial;
}

void ItemClient::forget(std::uint32_t call) {
  std::lock_guard lock(inbox_->mutex);
  inbox_->awaited.erase(call);
}

ItemMail ItemClient::take() {
  ItemMail mail;
  GDBusConnectionPtr opened;
  bool replace = false;
  {
    std::lock_guard lock(inbox_->mutex);
    mail.events.swap(inbox_->events);
    opened = std::move(inbox_->opened);
    replace = inbox_->too_large_seen;
  }
  if (replace) {
    close_reading();
    mail.reads_lost = true;
    open_reading();
  }
  if (opened && !reading_) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(inbox_->mutex);
      generation = inbox_->generation;
    }
    reading_filter_ = add_filter(opened.get(), on_reading_message, inbox_, generation);
    reading_ = std::move(opened);
  }
  return mail;
}

void ItemClient::call(const std::string& bus_name, const std::string& path, const char* method,
                      GVariant* arguments, std::string failure_line, std::string label) {
  std::shared_ptr<GVariant> owned_arguments(g_variant_ref_sink(arguments), g_variant_unref);
  thread_.post([connection = connection_, arguments = std::move(owned_arguments),
                call = MethodCall{std::move(failure_line), std::move(label)}, bus_name, path,
                method] {
    g_dbus_connection_call(connection.get(), bus_name.c_str(), path.c_str(), kItemInterface, method,
                           arguments.get(), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, nullptr, on_method_reply, GBox<MethodCall>::give(call));
  });
}

}  // namespace vindle::modules::tray::sni
