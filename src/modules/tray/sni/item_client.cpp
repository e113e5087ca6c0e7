#include "modules/tray/sni/item_client.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "modules/tray/sni/item_reader.hpp"
#include "util/debug_text.hpp"
#include "util/glib_box.hpp"
#include "util/sanitizers.hpp"

namespace vindle::modules::tray::sni {

// Filled by the signal filter on GDBus's worker thread and by the reader on the D-Bus thread,
// emptied by the main thread.
struct ItemInbox {
  std::mutex mutex;
  std::vector<PropertiesAnswer> answers;  // answers only awaited reads: one an item at most
  std::set<std::pair<std::string, std::string>> changes;  // the sender and path of each item
  bool all_changed = false;
};

namespace {

// How long one call to an item may take before GDBus gives up on it.
constexpr int kCallTimeoutMs = 5000;

constexpr std::array<std::string_view, 5> kChangeSignals = {
    "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewTitle", "NewStatus"};

// More items that signalled than this between two ticks make them all worth reading again.
constexpr std::size_t kMaxChangeMarks = 256;

using SharedInbox = GBox<std::shared_ptr<ItemInbox>>;

// The filter's data goes back and forth between the thread that adds and removes the filter and
// GDBus's worker, which runs it, behind locks ThreadSanitizer cannot see: each side announces
// the hand-off.
ItemInbox& filter_inbox(gpointer data) {
  sanitizers::handoff_acquire(data);
  return **static_cast<std::shared_ptr<ItemInbox>*>(data);
}

// GDBus may still be running a filter on its worker while another thread removes it, and frees
// the filter's data then: ours is freed with the connection instead, which no filter outlives.
void release_filter_inbox(gpointer data, GObject* /*connection*/) {
  sanitizers::handoff_acquire(data);
  SharedInbox::destroy(data);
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
  ItemInbox& inbox = filter_inbox(data);
  {
    std::lock_guard lock(inbox.mutex);
    // One mark an item, however often it signals; a flood of marks becomes one for all.
    std::pair<std::string, std::string> mark(sender, path);
    if (!inbox.all_changed && !inbox.changes.contains(mark)) {
      if (inbox.changes.size() < kMaxChangeMarks) {
        inbox.changes.insert(std::move(mark));
      } else {
        inbox.all_changed = true;
        inbox.changes.clear();
      }
    }
  }
  sanitizers::handoff_release(data);
  g_object_unref(message);
  return nullptr;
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
  gpointer filter_data = SharedInbox::give(inbox_);
  sanitizers::handoff_release(filter_data);
  signal_filter_ =
      g_dbus_connection_add_filter(connection, on_shared_message, filter_data, nullptr);
  g_object_weak_ref(G_OBJECT(connection), release_filter_inbox, filter_data);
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
}

void ItemClient::open_reading() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return;
  reader_ = std::make_unique<ItemReader>(thread_, address, [inbox = inbox_](PropertiesAnswer a) {
    std::lock_guard lock(inbox->mutex);
    inbox->answers.push_back(std::move(a));
  });
}

bool ItemClient::follow_reading() {
  if (!reader_) return false;
  const ItemReader::Status status = reader_->status();
  if (status.state == ItemReader::State::Ready) {
    failure_told_ = false;
    reader_->flush();
    return false;
  }
  if (status.state != ItemReader::State::Ended) return false;
  if (!status.failure.empty() && !std::exchange(failure_told_, true)) {
    if (status.welcomed) {
      spdlog::warn("Lost the D-Bus connection for reading SNI items: {}", capped(status.failure));
    } else {
      spdlog::warn("Failed to open a D-Bus connection for reading SNI items: {}",
                   capped(status.failure));
    }
  }
  reader_.reset();
  return true;
}

std::uint32_t ItemClient::fetch(const std::string& bus_name, const std::string& path) {
  if (!reader_) return 0;
  const std::uint32_t serial = next_serial_;
  // Serials are never used twice, on this connection or a later one: an answer that comes late
  // answers nothing else. 0 is no serial, and 1 says Hello.
  next_serial_ = next_serial_ == UINT32_MAX ? 2 : next_serial_ + 1;
  try {
    return reader_->send_get_all(serial, bus_name, path) ? serial : 0;
  } catch (const Error& e) {
    spdlog::debug("Failed to read SNI item {}: {}", capped(bus_name), capped(e.what()));
    return 0;
  }
}

void ItemClient::forget(std::uint32_t call) {
  if (reader_) reader_->forget(call);
}

ItemMail ItemClient::take(bool reopen) {
  ItemMail mail;
  {
    std::lock_guard lock(inbox_->mutex);
    mail.answers.swap(inbox_->answers);
    for (auto& [sender, path] : inbox_->changes) mail.changes.push_back({sender, path});
    inbox_->changes.clear();
    mail.all_changed = std::exchange(inbox_->all_changed, false);
  }
  mail.reads_lost = follow_reading();
  if (!reader_ && reopen) open_reading();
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
