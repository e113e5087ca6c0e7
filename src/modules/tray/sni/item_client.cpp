#include "modules/tray/sni/item_client.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "modules/tray/sni/item_reader.hpp"
#include "util/debug_text.hpp"
#include "util/glib_box.hpp"

namespace vindle::modules::tray::sni {

// Filled by the reader on the D-Bus thread, emptied by the main thread.
struct ItemInbox {
  std::mutex mutex;
  std::vector<PropertiesAnswer> answers;  // answers only awaited reads: one an item at most
  std::set<std::pair<std::string, std::string>> changes;  // the sender and path of each item
  bool all_changed = false;
};

namespace {

// How long one call to an item may take before GDBus gives up on it.
constexpr int kCallTimeoutMs = 5000;

// More items that signalled than this between two ticks make them all worth reading again.
constexpr std::size_t kMaxChangeMarks = 256;

// One mark an item (or sender), however often it signals; a flood of marks becomes one for all.
void mark(ItemInbox& inbox, ItemSignal signal) {
  std::lock_guard lock(inbox.mutex);
  if (inbox.all_changed) return;
  if (signal.sender.empty()) {
    inbox.all_changed = true;
    inbox.changes.clear();
    return;
  }
  std::pair<std::string, std::string> change(std::move(signal.sender), std::move(signal.path));
  if (inbox.changes.contains(change)) return;
  if (inbox.changes.size() < kMaxChangeMarks) {
    inbox.changes.insert(std::move(change));
  } else {
    inbox.all_changed = true;
    inbox.changes.clear();
  }
}

using LostSender = Sender<ConnectionLost>;

void on_closed(GDBusConnection* /*connection*/, gboolean /*remote_peer_vanished*/, GError* error,
               gpointer data) {
  spdlog::warn("Lost the D-Bus session connection: {}",
               escaped(error != nullptr ? error_text(error) : std::string("closed")));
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
    spdlog::warn(fmt::runtime(call->failure_line), escaped(call->label), escaped(error.text()));
  }
}

}  // namespace

ItemClient::ItemClient(GDBusConnection* connection, DbusThread& thread, Sender<ConnectionLost> lost)
    : connection_(share(connection)),
      thread_(thread),
      inbox_(std::make_shared<ItemInbox>()),
      next_serial_(kFirstReadSerial) {
  // Connected on the D-Bus thread, where the closing of the connection is then told.
  thread_.run([this, lost = std::move(lost)] {
    closed_handler_ = g_signal_connect_data(
        connection_.get(), "closed", G_CALLBACK(on_closed), GBox<LostSender>::give(lost),
        GBox<LostSender>::destroy_closure, static_cast<GConnectFlags>(0));
  });
  open_reading();
}

ItemClient::~ItemClient() { g_signal_handler_disconnect(connection_.get(), closed_handler_); }

void ItemClient::open_reading() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return;
  reader_ = std::make_unique<ItemReader>(
      thread_, address,
      [inbox = inbox_](PropertiesAnswer a) {
        std::lock_guard lock(inbox->mutex);
        inbox->answers.push_back(std::move(a));
      },
      [inbox = inbox_](ItemSignal signal) { mark(*inbox, std::move(signal)); });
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
      spdlog::warn("Lost the D-Bus connection for reading SNI items: {}", escaped(status.failure));
    } else {
      spdlog::warn("Failed to open a D-Bus connection for reading SNI items: {}",
                   escaped(status.failure));
    }
  }
  reader_.reset();
  return true;
}

std::uint32_t ItemClient::fetch(const std::string& bus_name, const std::string& path) {
  if (!reader_) return 0;
  const std::uint32_t serial = next_serial_;
  // Serials are never used twice, on this connection or a later one: an answer that comes late
  // answers nothing else. 0 is no serial, and the reader's own greeting takes 1 to 3.
  next_serial_ = next_serial_ == UINT32_MAX ? kFirstReadSerial : next_serial_ + 1;
  try {
    return reader_->send_get_all(serial, bus_name, path) ? serial : 0;
  } catch (const Error& e) {
    spdlog::debug("Failed to read SNI item {}: {}", escaped(bus_name), escaped(e.what()));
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
