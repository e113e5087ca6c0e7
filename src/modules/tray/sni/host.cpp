#include "modules/tray/sni/host.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "modules/tray/sni/service_key.hpp"
#include "util/debug_text.hpp"
#include "util/fd.hpp"

namespace vindle::modules::tray::sni {
namespace {

std::string debug_option(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : std::string("None");
}

}  // namespace

StatusNotifierHost::StatusNotifierHost(GDBusConnection* connection, DbusThread& thread,
                                       SharedWatcherState watcher)
    : StatusNotifierHost(connection, thread, std::move(watcher), make_channel<HostEvent>()) {}

StatusNotifierHost::StatusNotifierHost(GDBusConnection* connection, DbusThread& thread,
                                       SharedWatcherState watcher, HostChannel channel)
    : connection_(share(connection)),
      watcher_(std::move(watcher)),
      events_(std::move(channel.second)),
      client_(connection, thread, std::move(channel.first)) {}

void StatusNotifierHost::register_host() {
  const char* unique_name = g_dbus_connection_get_unique_name(connection_.get());
  if (unique_name == nullptr) throw Error("No unique name on connection");
  {
    std::lock_guard lock(watcher_->mutex);
    watcher_->hosts.insert(unique_name);
  }
  spdlog::info("Registered as StatusNotifierHost: {}", capped(unique_name));
}

void StatusNotifierHost::query_existing_items() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(watcher_->mutex);
    ids.assign(watcher_->items.begin(), watcher_->items.end());
  }
  for (const auto& id : ids) {
    try {
      add_item(id);
    } catch (const Error& e) {
      spdlog::warn("Failed to add existing item {}: {}", capped(id), capped(e.what()));
    }
  }
  wait_for_new_items();
}

std::size_t StatusNotifierHost::index_of(const std::string& key) const {
  const auto it =
      std::find_if(items_.begin(), items_.end(), [&](const SniItem& i) { return i.key() == key; });
  return static_cast<std::size_t>(it - items_.begin());
}

const SniItem* StatusNotifierHost::find(const std::string& key) const {
  const std::size_t index = index_of(key);
  return index < items_.size() ? &items_[index] : nullptr;
}

void StatusNotifierHost::add_item(const std::string& key) {
  if (index_of(key) < items_.size()) {
    spdlog::debug("Item already tracked: {}", capped(key));
    return;
  }
  ServiceAddress address = parse_service(key);
  spdlog::info("Adding SNI item: {} at {}", capped(address.bus_name), capped(address.path));
  if (!g_dbus_is_name(address.bus_name.c_str())) {
    throw Error(fmt::format("Invalid bus name '{}'", address.bus_name));
  }
  if (!g_variant_is_object_path(address.path.c_str())) {
    throw Error(fmt::format("Invalid object path '{}'", address.path));
  }
  items_.emplace_back(key, std::move(address));
  tracking_.emplace_back();
  changed_ = true;
  new_items_.push_back(key);
  fetch(items_.size() - 1);
}

void StatusNotifierHost::remove_item(const std::string& key) {
  const std::size_t index = index_of(key);
  if (index == items_.size()) return;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  tracking_.erase(tracking_.begin() + static_cast<std::ptrdiff_t>(index));
  changed_ = true;
  spdlog::info("Removed SNI item: {}", capped(key));
}

void StatusNotifierHost::on_item_registered(const std::string& id) {
  try {
    add_item(id);
  } catch (const Error& e) {
    spdlog::error("Failed to add registered item {}: {}", capped(id), capped(e.what()));
  }
}

void StatusNotifierHost::wait_for_new_items() {
  for (const auto& key : new_items_) {
    const std::size_t index = index_of(key);
    if (index < items_.size() && tracking_[index].fetch_call != 0) {
      awaited_.insert(tracking_[index].fetch_call);
    }
  }
  wait_for_awaited();
  for (const auto& key : new_items_) {
    if (const SniItem* item = find(key)) {
      spdlog::debug("SNI item created: id={}, icon={}, status={}, bus={}", capped(item->id()),
                    capped(debug_option(item->icon_name())), capped(item->status()),
                    capped(item->bus_name()));
    }
  }
  new_items_.clear();
}

bool StatusNotifierHost::refresh_all() {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // An item whose read is still under way is not asked twice, nor waited for again.
    if (tracking_[i].fetch_call == 0) {
      fetch(i);
      awaited_.insert(tracking_[i].fetch_call);
    }
  }
  wait_for_awaited();
  return handle_events();
}

bool StatusNotifierHost::handle_events() {
  while (auto event = events_.try_recv()) take(std::move(*event));
  return std::exchange(changed_, false);
}

void StatusNotifierHost::fetch(std::size_t index) {
  Tracking& tracking = tracking_[index];
  if (tracking.fetch_call != 0) {
    tracking.fetch_again = true;
    return;
  }
  tracking.fetch_call = client_.fetch(items_[index].bus_name(), items_[index].path());
}

void StatusNotifierHost::take(HostEvent event) {
  if (const auto* answer = std::get_if<PropertiesAnswer>(&event)) {
    awaited_.erase(answer->call);
    take_answer(*answer);
  } else if (const auto* signal = std::get_if<ItemSignal>(&event)) {
    take_signal(*signal);
  } else if (const auto* finished = std::get_if<CallFinished>(&event)) {
    awaited_.erase(finished->call);
  } else {
    // Without a bus no item can be reached, nor can it tell us that it went away.
    changed_ = changed_ || !items_.empty();
    items_.clear();
    tracking_.clear();
  }
}

void StatusNotifierHost::take_answer(const PropertiesAnswer& answer) {
  const auto it = std::find_if(tracking_.begin(), tracking_.end(),
                               [&](const Tracking& t) { return t.fetch_call == answer.call; });
  if (it == tracking_.end()) return;  // the item went away meanwhile
  const auto index = static_cast<std::size_t>(it - tracking_.begin());
  it->fetch_call = 0;
  // A failed read keeps what is known shown; the next refresh asks again.
  if (answer.properties) {
    it->owner = answer.owner;
    if (items_[index].apply(*answer.properties)) changed_ = true;
  }
  if (std::exchange(it->fetch_again, false)) fetch(index);
}

void StatusNotifierHost::take_signal(const ItemSignal& signal) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const bool from_item =
        items_[i].bus_name() == signal.sender || tracking_[i].owner == signal.sender;
    if (from_item && items_[i].path() == signal.path) fetch(i);
  }
}

void StatusNotifierHost::wait_for_awaited() {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  for (;;) {
    while (auto event = events_.try_recv()) take(std::move(*event));
    if (awaited_.empty()) return;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{events_.fd(), POLLIN, 0};
    retry_eintr([&] { return ::poll(&pfd, 1, static_cast<int>(left.count())); });
  }
  // Late answers are taken by handle_events when they come.
  awaited_.clear();
}

void StatusNotifierHost::call(const std::string& key, const char* method, GVariant* arguments,
                              const char* failure_line) {
  const SniItem* item = find(key);
  if (item == nullptr) {
    g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  awaited_.insert(
      client_.call(item->bus_name(), item->path(), method, arguments, failure_line, item->id()));
  wait_for_awaited();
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

void StatusNotifierHost::scroll(const std::string& key, std::int32_t delta,
                                ScrollOrientation orientation) {
  const char* name = orientation == ScrollOrientation::Vertical ? "vertical" : "horizontal";
  call(key, "Scroll", g_variant_new("(is)", delta, name), "Failed to scroll SNI item {}: {}");
}

}  // namespace vindle::modules::tray::sni
