#include "modules/tray/tray.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "modules/tray/tray_module.hpp"

namespace vindle::modules::tray {

Tray::Tray(std::unique_ptr<TrayManager> manager, const config::TrayConfig& config)
    : manager_(std::move(manager)),
      state_(manager_ ? manager_->shared_state() : std::make_shared<SharedTrayState>()),
      config_(config),
      status_notifier_(std::make_unique<sni::StatusNotifierTray>()) {}

Tray Tray::create(const x11::Connection& connection, xcb_window_t first_bar,
                  const config::TrayConfig& config, OwnWindowTest is_bar_window) {
  auto manager = TrayManager::create(connection.handle(), connection.screen_number(), first_bar,
                                     config, std::move(is_bar_window));
  if (!manager) {
    spdlog::warn("Failed to create TrayManager");
  } else if (!manager->acquire_selection()) {
    spdlog::warn("Failed to acquire system tray selection (another tray running?)");
    manager.reset();
  } else {
    spdlog::info("System tray initialized");
  }
  return Tray(std::move(manager), config);
}

std::unique_ptr<Module> Tray::module(const config::TrayConfig& config) const {
  return std::make_unique<TrayModule>(state_, config);
}

bool Tray::handle_event(const xcb_generic_event_t& event) {
  if (!manager_) return false;
  switch (event.response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE:
      return manager_->handle_client_message(
          reinterpret_cast<const xcb_client_message_event_t&>(event));
    case XCB_UNMAP_NOTIFY:
      return manager_->handle_unmap(
          reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window);
    case XCB_MAP_NOTIFY:
      return manager_->handle_map(reinterpret_cast<const xcb_map_notify_event_t&>(event).window);
    case XCB_DESTROY_NOTIFY:
      return manager_->handle_destroy(
          reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
    case XCB_REPARENT_NOTIFY: {
      const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      return manager_->handle_reparent(reparent.window, reparent.parent);
    }
    case XCB_SELECTION_CLEAR:
      return manager_->handle_selection_clear(
          reinterpret_cast<const xcb_selection_clear_event_t&>(event));
    default:
      return false;
  }
}

void Tray::place(const TrayBlock& block, double bar_height) {
  if (!manager_) return;
  manager_->set_position(saturate_to_i16(block.x), icon_top(bar_height, config_));
}

std::size_t Tray::icon_count() const { return manager_ ? manager_->icon_count() : 0; }

void Tray::release() {
  if (manager_) manager_->release();
  status_notifier_->stop();
  follow_status_items();
}

void Tray::start_status_notifier() {
  if (std::exchange(status_notifier_started_, true)) return;
  status_notifier_->start();
  follow_status_items();
}

int Tray::status_notifier_fd() const { return status_notifier_->fd(); }

bool Tray::handle_status_notifier_events() {
  const bool redraw = status_notifier_->handle_events();
  follow_status_items();
  return redraw;
}

bool Tray::refresh_status_notifier() {
  const bool redraw = status_notifier_->refresh();
  follow_status_items();
  return redraw;
}

const std::vector<sni::SniItem>& Tray::status_items() const { return status_notifier_->items(); }

void Tray::follow_status_items() {
  const std::size_t count = status_notifier_->items().size();
  set_status_icon_count(count);
  if (count == 0) icons_.clear();
}

std::vector<DrawnStatusIcon> Tray::draw_status_icons(cairo_t* cr, const TrayBlock& block) {
  std::size_t mapped = 0;
  std::size_t room = 0;
  {
    std::lock_guard lock(state_->mutex);
    mapped = state_->state.mapped_count();
    room = state_->state.status_icons;
  }
  const auto& items = status_notifier_->items();
  // The block was laid out with room for `room` icons: never draw past it, over the next block.
  const std::size_t count = std::min(items.size(), room);
  std::vector<DrawnStatusIcon> drawn;
  drawn.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const sni::SniItem& item = items[i];
    const IconSlot slot = tray::status_icon_slot(block, mapped, i, config_);
    std::optional<std::string_view> icon_name;
    if (item.icon_name()) icon_name = *item.icon_name();
    std::optional<icons::PixmapView> pixmap;
    if (const auto& p = item.icon_pixmap())
      pixmap = icons::PixmapView{p->width, p->height, p->argb};
    icons_.draw(cr, item.key(), item.id(), icon_name, pixmap, slot.x, slot.y, config_.icon_size);
    drawn.push_back(DrawnStatusIcon{item.key(), slot});
  }
  icons_.drop_unused();
  return drawn;
}

void Tray::click_status_icon(const std::string& key, std::uint8_t button, std::int16_t root_x,
                             std::int16_t root_y) {
  status_notifier_->click(key, button, root_x, root_y);
  // Waiting for the reply took in whatever else the bus had: an item may have gone meanwhile.
  follow_status_items();
}

void Tray::set_status_icon_count(std::size_t count) {
  std::lock_guard lock(state_->mutex);
  auto& state = state_->state;
  state.status_icons = count;
  state.total_width = tray_width(state.shown_count(), config_);
}

IconSlot Tray::status_icon_slot(const TrayBlock& block, std::size_t index) const {
  std::size_t mapped = 0;
  {
    std::lock_guard lock(state_->mutex);
    mapped = state_->state.mapped_count();
  }
  return tray::status_icon_slot(block, mapped, index, config_);
}

}  // namespace vindle::modules::tray
