/*
 * Joins two sources of tray icons, the XEmbed manager and the status notifier items, around one
 * shared TrayState that holds the config and the number of status icons. The manager exists only
 * once start_xembed has won the selection; until then the calls meant for it do nothing. Starting,
 * stopping, handling events and refreshing on the item side are each followed by a new count,
 * which limits what is compared and drawn. Drawing records the item keys of the frame, and the
 * next refresh compares against them to decide on a redraw.
 */
#include "modules/tray/tray.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "modules/tray/tray_module.hpp"

namespace vindle::modules::tray {

Tray::Tray(const config::TrayConfig& config)
    : state_(std::make_shared<TrayState>()),
      status_notifier_(std::make_unique<sni::StatusNotifierTray>()) {
  state_->config = config;
}

// Only a manager that holds the selection is kept. After a failure the local one is destroyed on
// return and manager_ stays null, so a later call tries again.
void Tray::start_xembed(const x11::Connection& connection, xcb_window_t first_bar,
                        OwnWindowTest is_bar_window) {
  if (manager_) return;
  auto manager = TrayManager::create(connection, first_bar, state_, std::move(is_bar_window));
  if (!manager) {
    spdlog::warn("Failed to create TrayManager");
  } else if (!manager->acquire_selection()) {
    spdlog::warn("Failed to acquire system tray selection (another tray running?)");
  } else {
    spdlog::info("System tray initialized");
    manager_ = std::move(manager);
  }
}

std::unique_ptr<Module> Tray::module() const { return std::make_unique<TrayModule>(state_); }

// The config is stored before the manager is told to follow it, and also without a manager, since
// the item side takes its icon size from it.
void Tray::configure(const config::TrayConfig& config, bool shown) {
  state_->config = config;
  if (!manager_) return;
  manager_->follow_config();
  manager_->set_shown(shown);
}

bool Tray::handle_event(const xcb_generic_event_t& event) {
  return manager_ && manager_->handle_event(event);
}

void Tray::place(const TrayBlock& block, double bar_height) {
  if (!manager_) return;
  manager_->set_position(saturate_to_i16(block.x), icon_top(bar_height, state_->config));
}

Tray::~Tray() {
  // In the order release() takes: the XEmbed side first, so the icons are back on the root
  // window at once, whatever the end of the item side waits for.
  manager_.reset();
  status_notifier_.reset();
}

// Unlike the destructor, this keeps both objects. The count is taken after the stop, so it
// reflects what is still listed then.
void Tray::release() {
  if (manager_) manager_->release();
  status_notifier_->stop();
  follow_status_items();
}

// The flag is set before the start and release() does not clear it, so a second call does nothing,
// even after a stop or a start that threw.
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

bool Tray::refresh_status_notifier(bool read_all) {
  bool redraw = status_notifier_->refresh(read_all);
  // Must come before status_icons_change, which looks at no more items than the count stored here.
  follow_status_items();
  // A frame now would show the old icon of an item whose new one is still being prepared.
  if (redraw) redraw = status_icons_change();
  // Icons prepared off the main thread since the last tick.
  const bool icons_ready = icons_.take_ready();
  // take_ready has already run by now, so a true `redraw` cannot short-circuit it away.
  return redraw || icons_ready;
}

void Tray::follow_status_items() {
  const std::size_t count = status_notifier_->items().size();
  set_status_icon_count(count);
  // Unused icons are otherwise dropped only while drawing, so the last item's icons go here
  // without waiting for a frame.
  if (count == 0) icons_.clear();
}

namespace {

// What an item gives its icon from.
struct ItemIcon {
  // A view, not a copy, so an ItemIcon is made anew at each use and not kept.
  std::optional<std::string_view> name;
  std::optional<icons::PixmapView> pixmap;
};

ItemIcon icon_of(const sni::SniItem& item) {
  ItemIcon icon;
  if (item.icon_name()) icon.name = *item.icon_name();
  if (const auto& p = item.icon_pixmap()) {
    icon.pixmap = icons::PixmapView{p->width, p->height, p->argb};
  }
  return icon;
}

}  // namespace

bool Tray::status_icons_change() {
  const auto& items = status_notifier_->items();
  // The same limit as in draw_status_icons, so the keys compared cover the same range.
  const std::size_t count = std::min(items.size(), state_->status_icons);
  bool changes = count != drawn_keys_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const sni::SniItem& item = items[i];
    const ItemIcon icon = icon_of(item);
    if (icons_.request(item.key(), item.id(), icon.name, icon.pixmap, state_->config.icon_size)) {
      changes = true;
    }
    // Different counts have already set `changes`, so drawn_keys_ is indexed only when it has
    // `count` entries. With a, b drawn and a, c listed, index 1 differs and gives true.
    if (!changes && drawn_keys_[i] != item.key()) changes = true;
  }
  return changes;
}

std::vector<DrawnStatusIcon> Tray::draw_status_icons(cairo_t* cr, const TrayBlock& block) {
  const std::size_t mapped = state_->mapped_count();
  const std::size_t room = state_->status_icons;
  const config::TrayConfig& config = state_->config;
  const auto& items = status_notifier_->items();
  // The block was laid out with room for `room` icons: never draw past it, over the next block.
  const std::size_t count = std::min(items.size(), room);
  std::vector<DrawnStatusIcon> drawn;
  drawn.reserve(count);
  drawn_keys_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const sni::SniItem& item = items[i];
    const IconSlot slot = status_icon_slot(block, mapped, i, config);
    const ItemIcon icon = icon_of(item);
    icons_.draw(cr, item.key(), item.id(), icon.name, icon.pixmap, slot.x, slot.y,
                config.icon_size);
    drawn.push_back(DrawnStatusIcon{item.key(), slot});
    drawn_keys_.push_back(item.key());
  }
  // Comes after the loop, once each icon of this frame has been asked for.
  icons_.drop_unused();
  return drawn;
}

// The item is named by its key, as returned in DrawnStatusIcon, because its place in the list may
// have changed since the frame.
void Tray::click_status_icon(const std::string& key, std::uint8_t button, std::int16_t root_x,
                             std::int16_t root_y) {
  status_notifier_->click(key, button, root_x, root_y);
}

void Tray::set_status_icon_count(std::size_t count) { state_->status_icons = count; }

}  // namespace vindle::modules::tray
