/*
 * Keeps the list of tray items and decides when each one's properties are read. Reads go out
 * through the client and come back in batches: take_answers applies answers first, then change
 * marks, then handles lost and overdue reads, sending what is due. Serials tie answers to items,
 * with 0 for no read. Changes to what is shown gather in one flag that take_answers and
 * handle_events both report and clear, so a caller must heed both results.
 */
#include "modules/tray/sni/host.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "modules/tray/sni/service_key.hpp"
#include "util/debug_text.hpp"

namespace vindle::modules::tray::sni {
namespace {

// Keeps an absent icon name apart from an empty one in the log.
std::string debug_option(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : std::string("None");
}

}  // namespace

StatusNotifierHost::StatusNotifierHost(GDBusConnection* connection, DbusThread& thread,
                                       SharedWatcherState watcher)
    : StatusNotifierHost(connection, thread, std::move(watcher), make_channel<ConnectionLost>()) {}

// The channel is made before the members so that its ends can part: the receiver stays here, the
// sender goes to the client.
StatusNotifierHost::StatusNotifierHost(GDBusConnection* connection, DbusThread& thread,
                                       SharedWatcherState watcher, LostChannel channel)
    : connection_(share(connection)),
      watcher_(std::move(watcher)),
      lost_(std::move(channel.second)),
      client_(connection, thread, std::move(channel.first)) {}

void StatusNotifierHost::register_host() {
  const char* unique_name = g_dbus_connection_get_unique_name(connection_.get());
  if (unique_name == nullptr) throw Error("No unique name on connection");
  watcher_->with([&](WatcherSets& sets) { sets.hosts[unique_name] = unique_name; });
  spdlog::info("Registered as StatusNotifierHost: {}", escaped(unique_name));
}

void StatusNotifierHost::add_existing_items() {
  // The ids are copied out first, so adding, logging and sending run outside the callback on the
  // watcher's sets.
  const auto ids = watcher_->with([](const WatcherSets& sets) {
    return std::vector<std::string>(sets.items.begin(), sets.items.end());
  });
  for (const auto& id : ids) {
    try {
      add_item(id);
    } catch (const Error& e) {
      // Caught for each item, so one bad id does not keep the rest out.
      spdlog::warn("Failed to add existing item {}: {}", escaped(id), escaped(e.what()));
    }
  }
}

std::vector<TrackedItem>::const_iterator StatusNotifierHost::position_of(
    const std::string& key) const {
  return std::find_if(items_.begin(), items_.end(),
                      [&](const TrackedItem& t) { return t.key() == key; });
}

// The pointer leads into the vector: adding or removing an item can invalidate it.
const SniItem* StatusNotifierHost::find(const std::string& key) const {
  const auto it = position_of(key);
  return it == items_.end() ? nullptr : &*it;
}

void StatusNotifierHost::add_item(const std::string& key) {
  if (find(key) != nullptr) {
    spdlog::debug("Item already tracked: {}", escaped(key));
    return;
  }
  ServiceAddress address = parse_service(key);
  spdlog::info("Adding SNI item: {} at {}", escaped(address.bus_name), escaped(address.path));
  // Both checks come before the item is stored, so a throw leaves the list and the changed flag as
  // they were.
  if (!g_dbus_is_name(address.bus_name.c_str())) {
    throw Error(fmt::format("Invalid bus name '{}'", address.bus_name));
  }
  if (!g_variant_is_object_path(address.path.c_str())) {
    throw Error(fmt::format("Invalid object path '{}'", address.path));
  }
  items_.emplace_back(SniItem(key, std::move(address)));
  changed_ = true;
  send_read(items_.back());
}

void StatusNotifierHost::remove_item(const std::string& key) {
  const auto it = position_of(key);
  if (it == items_.end()) return;
  // Both serials are given up before the erase, which destroys the host's only record of them.
  if (it->read != 0) client_.forget(it->read);
  if (it->late_read != 0) client_.forget(it->late_read);
  items_.erase(it);
  changed_ = true;
  spdlog::info("Removed SNI item: {}", escaped(key));
}

void StatusNotifierHost::on_item_registered(const std::string& id) {
  try {
    add_item(id);
  } catch (const Error& e) {
    spdlog::error("Failed to add registered item {}: {}", escaped(id), escaped(e.what()));
  }
}

bool StatusNotifierHost::take_answers(bool refresh) {
  // A reading connection that failed is opened again when there is something to read.
  ItemMail mail = client_.take(refresh && !items_.empty());
  for (const auto& answer : mail.answers) take_answer(answer);
  // After the answers: a change signalled after a read was answered asks for another.
  for (const auto& signal : mail.changes) take_signal(signal);
  if (mail.all_changed) {
    for (auto& tracked : items_) tracked.read_wanted = true;
  }
  if (mail.reads_lost) {
    // Their connection ended: what was still under way is asked again.
    for (auto& tracked : items_) {
      // A serial left from the ended connection would hold the item back until kReadTimeout. Only
      // the current read is asked again, not the late one.
      tracked.late_read = 0;
      if (std::exchange(tracked.read, 0) != 0) tracked.read_wanted = true;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto& tracked : items_) {
    // Say read 7 goes out at 0 s: at 30 s it becomes the late read, and a refresh sends 8 in the
    // same pass. If 8 is unanswered at 60 s too, 7 is forgotten and 8 takes its place.
    if (tracked.read != 0 && now - tracked.read_sent >= kReadTimeout) {
      if (tracked.late_read != 0) client_.forget(tracked.late_read);
      tracked.late_read = std::exchange(tracked.read, 0);
    }
    if (read_due(tracked, refresh, now)) send_read(tracked);
  }
  return std::exchange(changed_, false);
}

// An unreadable item ignores refresh rounds. If its last read was at 10 s and a signal comes at 12
// s, the wish is kept and granted at the first tick from 15 s on.
bool StatusNotifierHost::read_due(const TrackedItem& tracked, bool refresh,
                                  std::chrono::steady_clock::time_point now) const {
  if (tracked.read != 0) return false;
  if (!tracked.unreadable) return refresh || tracked.read_wanted;
  return tracked.read_wanted && now - tracked.read_sent >= kOversizedPause;
}

bool StatusNotifierHost::handle_events() {
  while (lost_.try_recv()) {
    // Without a bus no item can be reached, nor can it tell us that it went away.
    changed_ = changed_ || !items_.empty();
    // Cleared only after the flag is set, which depends on whether there was anything to lose.
    items_.clear();
  }
  return std::exchange(changed_, false);
}

void StatusNotifierHost::send_read(TrackedItem& tracked) {
  // The wish outlives the read in flight, so a change during it leads to one more read afterwards.
  if (tracked.read != 0) {
    tracked.read_wanted = true;
    return;
  }
  tracked.read = client_.fetch(tracked.bus_name(), tracked.path());
  // Not sent (no reading connection yet): the next tick tries again.
  tracked.read_wanted = tracked.read == 0;
  // Set even when nothing was sent, so a failed attempt also restarts the pause of an oversized
  // item.
  tracked.read_sent = std::chrono::steady_clock::now();
}

void StatusNotifierHost::take_answer(const PropertiesAnswer& answer) {
  // An answer may belong to the current or the late read, and clears only its own slot. Idle slots
  // hold 0, which is no serial, so they match nothing.
  const auto it = std::find_if(items_.begin(), items_.end(), [&](const TrackedItem& t) {
    return t.read == answer.call || t.late_read == answer.call;
  });
  if (it == items_.end()) return;  // the item went away meanwhile
  (it->read == answer.call ? it->read : it->late_read) = 0;
  if (answer.too_large) {
    // Once, not again for each read while it stays so large.
    if (!std::exchange(it->unreadable, true)) {
      spdlog::warn("SNI item {} answered with more than {} bytes; showing its fall-back icon",
                   escaped(it->key()), kMaxAnswerBytes);
    }
    // Drops a wish from before this answer; signals of the same batch are taken afterwards and can
    // set it again.
    it->read_wanted = false;
    if (it->show_fallback()) changed_ = true;
    return;
  }
  // A failed read keeps what is known shown; the next refresh asks again.
  if (!answer.properties) return;
  it->unreadable = false;
  it->owner = answer.owner;
  // Must be asked before apply, which marks the item as answered.
  const bool first = !it->answered();
  if (it->apply(*answer.properties)) changed_ = true;
  if (first) {
    spdlog::debug("SNI item created: id={}, icon={}, status={}, bus={}", escaped(it->id()),
                  escaped(debug_option(it->icon_name())), escaped(it->status()),
                  escaped(it->bus_name()));
  }
}

// Signals carry the sender's unique name, while an item may be registered under a well-known one.
// An item at org.example.App that answered as :1.42 is matched through its owner; before its first
// answer only the bus name can match. Only the wish is noted here, so several signals cost one
// read.
void StatusNotifierHost::take_signal(const ItemSignal& signal) {
  for (auto& tracked : items_) {
    const bool from_item = tracked.bus_name() == signal.sender || tracked.owner == signal.sender;
    // No path: the sender signalled too often to tell its items apart.
    if (!from_item || (!signal.path.empty() && tracked.path() != signal.path)) continue;
    // A change makes an item that answered too much worth one more read, in time.
    tracked.read_wanted = true;
  }
}

// Takes over the floating arguments: they are sunk and released here when the item is gone,
// otherwise by the client. The method pointer is kept by posted work, so it must outlive this
// call, as literals do. The failure line needs two placeholders, for the item's id and the error.
void StatusNotifierHost::call(const std::string& key, const char* method, GVariant* arguments,
                              const char* failure_line) {
  const SniItem* item = find(key);
  if (item == nullptr) {
    g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  client_.call(item->bus_name(), item->path(), method, arguments, failure_line, item->id());
}

void StatusNotifierHost::activate(const std::string& key, std::int32_t x, std::int32_t y) {
  call(key, "Activate", g_variant_new("(ii)", x, y), "Failed to activate SNI item {}: {}");
}

void StatusNotifierHost::secondary_activate(const std::string& key, std::int32_t x,
                                            std::int32_t y) {
  call(key, "SecondaryActivate", g_variant_new("(ii)", x, y),
       "Failed to secondary activate SNI item {}: {}");
}

void StatusNotifierHost::context_menu(const std::string& key, std::int32_t x, std::int32_t y) {
  call(key, "ContextMenu", g_variant_new("(ii)", x, y),
       "Failed to show context menu for SNI item {}: {}");
}

void StatusNotifierHost::scroll(const std::string& key, std::int32_t delta) {
  // The signature is a 32-bit step and an orientation string, which is fixed to vertical.
  call(key, "Scroll", g_variant_new("(is)", delta, "vertical"), "Failed to scroll SNI item {}: {}");
}

}  // namespace vindle::modules::tray::sni
