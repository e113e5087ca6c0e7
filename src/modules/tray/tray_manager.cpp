#include "modules/tray/tray_manager.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/tray/tray_geometry.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::modules::tray {
namespace {

// Opcodes of _NET_SYSTEM_TRAY_OPCODE messages.
constexpr std::uint32_t kRequestDock = 0;
constexpr std::uint32_t kBeginMessage = 1;
constexpr std::uint32_t kCancelMessage = 2;

// The XEmbed message telling a client that it is embedded now, and the protocol version we speak.
constexpr std::uint32_t kXembedEmbeddedNotify = 0;
constexpr std::uint32_t kXembedVersion = 0;

// An unchecked request cannot be sent only when the connection has failed.
bool sent(xcb_connection_t* c) { return xcb_connection_has_error(c) == 0; }

const xcb_screen_t* screen_of(xcb_connection_t* c, std::size_t index) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (std::size_t i = 0; i < index && it.rem > 0; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

// The tray always advertises the root visual; a 32-bit visual is only reported.
void report_visual(const xcb_screen_t& screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
      spdlog::debug("Found 32-bit ARGB visual: id={}, red_mask={:#x}", visuals.data->visual_id,
                    visuals.data->red_mask);
      spdlog::debug("32-bit ARGB visual {} available, but using root visual {} for compatibility",
                    visuals.data->visual_id, screen.root_visual);
      spdlog::info("Tray visual: {} (root visual)", screen.root_visual);
      return;
    }
    break;  // only the first 32-bit depth is looked at
  }
  spdlog::debug("No 32-bit ARGB visual found, falling back to root visual");
  spdlog::info("Tray visual: {} (root visual)", screen.root_visual);
}

// Sends a format-32 ClientMessage about `window` to `destination`.
void send_client_message(xcb_connection_t* c, xcb_window_t destination, std::uint32_t event_mask,
                         xcb_window_t window, xcb_atom_t type,
                         const std::array<std::uint32_t, 5>& data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
  xcb_send_event(c, 0, destination, event_mask, reinterpret_cast<const char*>(&event));
}

void set_cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                  std::uint32_t value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 32, 1, &value);
}

}  // namespace

TrayManager::TrayManager(std::shared_ptr<xcb_connection_t> connection,
                         const config::TrayConfig& config, OwnWindowTest is_own_window)
    : connection_(std::move(connection)),
      state_(std::make_shared<SharedTrayState>()),
      config_(config),
      is_own_window_(std::move(is_own_window)) {}

std::unique_ptr<TrayManager> TrayManager::create(std::shared_ptr<xcb_connection_t> connection,
                                                 std::size_t screen_index, xcb_window_t embedder,
                                                 const config::TrayConfig& config,
                                                 OwnWindowTest is_own_window) {
  xcb_connection_t* c = connection.get();
  if (c == nullptr || !sent(c)) return nullptr;
  const xcb_screen_t* screen = screen_of(c, screen_index);
  if (screen == nullptr) return nullptr;

  std::unique_ptr<TrayManager> manager(
      new TrayManager(std::move(connection), config, std::move(is_own_window)));
  manager->root_ = screen->root;
  manager->embedder_ = embedder;
  manager->visual_id_ = screen->root_visual;

  // One batch of InternAtom requests, then the replies in the same order.
  const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_index);
  auto& a = manager->atoms_;
  const std::array<std::pair<std::string, xcb_atom_t*>, 6> names = {{
      {selection_name, &a.selection},
      {"_NET_SYSTEM_TRAY_OPCODE", &a.opcode},
      {"_NET_SYSTEM_TRAY_ORIENTATION", &a.orientation},
      {"_NET_SYSTEM_TRAY_VISUAL", &a.visual},
      {"MANAGER", &a.manager},
      {"_XEMBED", &a.xembed},
  }};
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& name = names[i].first;
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
  }
  bool interned = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    x11::Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    if (reply) {
      *names[i].second = reply->atom;
    } else {
      interned = false;  // the other replies are still collected, so none is left behind
    }
  }
  if (!interned) return nullptr;

  report_visual(*screen);

  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &event_mask);
  if (!sent(c)) return nullptr;
  manager->selection_window_ = window;
  spdlog::debug("Created tray selection window: {}", window);
  return manager;
}

TrayManager::~TrayManager() { release(); }

bool TrayManager::acquire_selection() {
  xcb_set_selection_owner(c(), selection_window_, atoms_.selection, XCB_CURRENT_TIME);
  if (!sent(c())) {
    spdlog::warn("Failed to set selection owner");
    return false;
  }
  x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atoms_.selection), nullptr));
  if (!owner || owner->owner != selection_window_) {
    spdlog::warn("Failed to acquire tray selection (another tray is running?)");
    return false;
  }

  constexpr std::uint32_t kHorizontal = 0;
  set_cardinal(c(), selection_window_, atoms_.orientation, XCB_ATOM_CARDINAL, kHorizontal);
  set_cardinal(c(), selection_window_, atoms_.visual, XCB_ATOM_VISUALID, visual_id_);
  spdlog::info("Set _NET_SYSTEM_TRAY_VISUAL to {}", visual_id_);

  // Tells the icon applications already waiting that a tray is here.
  send_client_message(c(), root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, root_, atoms_.manager,
                      {XCB_CURRENT_TIME, atoms_.selection, selection_window_, 0, 0});
  if (!sent(c())) {
    spdlog::warn("Failed to broadcast MANAGER message");
    return false;
  }
  xcb_flush(c());
  owns_selection_ = true;
  spdlog::info("Acquired system tray selection, broadcasting MANAGER");
  return true;
}

bool TrayManager::handle_client_message(const xcb_client_message_event_t& event) {
  if (event.type != atoms_.opcode) return false;
  const std::uint32_t opcode = event.data.data32[1];
  switch (opcode) {
    case kRequestDock: {
      const xcb_window_t window = event.data.data32[2];
      spdlog::info("Dock request from window {}", window);
      dock_icon(window);
      return true;
    }
    case kBeginMessage:
      // Balloon messages are not shown.
      spdlog::debug("Begin message from {}", event.window);
      return true;
    case kCancelMessage:
      spdlog::debug("Cancel message from {}", event.window);
      return true;
    default:
      spdlog::debug("Unknown tray opcode: {}", opcode);
      return false;
  }
}

bool TrayManager::refuses(xcb_window_t window) const {
  return window == root_ || window == selection_window_ || window == embedder_ ||
         (is_own_window_ && is_own_window_(window));
}

void TrayManager::dock_icon(xcb_window_t window) {
  // Any client may send a dock request naming any window: the bar's own windows would be
  // swallowed and resized like icons.
  if (refuses(window)) {
    spdlog::warn("Refused dock request for window {}: it is the root or one of the bar's windows",
                 window);
    return;
  }
  if (released_) return;  // the tray has ended
  // Once another tray took the selection, docking here would take the icon back from it.
  if (lost_selection_) {
    spdlog::info("Ignored dock request for window {}: another tray holds the selection", window);
    return;
  }

  // Checked, so that a window that does not exist is refused here instead of taking a slot for
  // good.
  const std::uint32_t event_mask =
      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  x11::ErrorPtr error(xcb_request_check(
      c(), xcb_change_window_attributes_checked(c(), window, XCB_CW_EVENT_MASK, &event_mask)));
  if (error || !sent(c())) {
    spdlog::warn("Failed to change attributes on icon {}", window);
    return;
  }
  // In the save-set, the icon goes back to the root window instead of being destroyed with the
  // embedder if the bar dies without releasing it.
  xcb_change_save_set(c(), XCB_SET_MODE_INSERT, window);

  const std::int16_t step = slot_step(config_);
  std::int16_t x = 0;
  {
    std::lock_guard lock(state_->mutex);
    x = slot_x(state_->state.x, state_->state.icons.size(), step);
  }
  xcb_reparent_window(c(), window, embedder_, x, 0);
  if (!sent(c())) {
    spdlog::warn("Failed to reparent icon {}", window);
    return;
  }
  const std::uint16_t size = icon_extent(config_);
  const std::uint32_t extent[] = {size, size};
  xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, extent);
  xcb_map_window(c(), window);
  send_client_message(c(), window, XCB_EVENT_MASK_NO_EVENT, window, atoms_.xembed,
                      {XCB_CURRENT_TIME, kXembedEmbeddedNotify, 0, embedder_, kXembedVersion});
  {
    std::lock_guard lock(state_->mutex);
    state_->state.icons[window] = TrayIcon{window, size, size, true};
  }
  positions_[window] = Position{x, 0};
  // The reparent put the icon one slot past the others; it moves into its own slot now, so it
  // never waits for a frame that may not come.
  icons_changed();
  spdlog::info("Docked icon {} at x={}", window, x);
}

std::optional<bool> TrayManager::set_mapped(xcb_window_t window, bool mapped) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->state.icons.find(window);
  if (it == state_->state.icons.end()) return std::nullopt;
  return std::exchange(it->second.mapped, mapped);
}

bool TrayManager::forget(xcb_window_t window) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->state.icons.erase(window) == 0) return false;
  }
  positions_.erase(window);
  return true;
}

bool TrayManager::handle_unmap(xcb_window_t window) {
  if (!set_mapped(window, false)) return false;
  spdlog::debug("Tray icon {} unmapped", window);
  icons_changed();
  return true;
}

bool TrayManager::handle_map(xcb_window_t window) {
  // Docking maps the icon itself: a MapNotify then changes nothing.
  const auto was_mapped = set_mapped(window, true);
  if (!was_mapped || *was_mapped) return false;
  spdlog::debug("Tray icon {} mapped", window);
  icons_changed();
  return true;
}

bool TrayManager::handle_destroy(xcb_window_t window) {
  if (!forget(window)) return false;
  spdlog::info("Tray icon {} destroyed", window);
  icons_changed();
  return true;
}

bool TrayManager::handle_reparent(xcb_window_t window, xcb_window_t parent) {
  if (parent == embedder_ || !forget(window)) return false;  // our own docking, or no icon
  spdlog::info("Tray icon {} left the tray", window);
  xcb_change_save_set(c(), XCB_SET_MODE_DELETE, window);
  icons_changed();
  return true;
}

bool TrayManager::handle_selection_clear(const xcb_selection_clear_event_t& event) {
  if (event.owner != selection_window_ || event.selection != atoms_.selection || !owns_selection_) {
    return false;
  }
  spdlog::warn("Lost the system tray selection to another tray");
  owns_selection_ = false;
  lost_selection_ = true;
  xcb_destroy_window(c(), selection_window_);
  // The new tray announced itself while the icons were docked here, so their applications will
  // not dock with it by themselves, and one that finds its icon back on the root window makes a
  // new one and waits for the next announcement: the icon would be lost. Asked by us, the new
  // tray takes the shown icons straight out of our window; each then leaves our table on its
  // ReparentNotify.
  std::vector<xcb_window_t> shown;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [window, icon] : state_->state.icons) {
      if (icon.mapped) shown.push_back(window);
    }
  }
  hand_over(shown);
  xcb_flush(c());
  return false;
}

void TrayManager::set_position(std::int16_t x, std::int16_t y) {
  {
    std::lock_guard lock(state_->mutex);
    state_->state.x = first_slot_x(x, config_);
    state_->state.y = y;
  }
  if (place_icons()) xcb_flush(c());
}

bool TrayManager::place_icons() {
  if (released_) return false;  // the icons are not ours any more
  const std::int16_t step = slot_step(config_);
  bool moved = false;
  std::lock_guard lock(state_->mutex);
  auto& state = state_->state;
  std::size_t slot = 0;
  for (const auto& [window, icon] : state.icons) {
    if (!icon.mapped) continue;  // unmapped icons take no slot
    const Position target{slot_x(state.x, slot++, step), state.y};
    auto [placed, added] = positions_.try_emplace(window, target);
    if (!added && placed->second == target) continue;
    placed->second = target;
    const std::uint32_t values[] = {static_cast<std::uint32_t>(target.x),
                                    static_cast<std::uint32_t>(target.y)};
    xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    moved = true;
  }
  return moved;
}

void TrayManager::icons_changed() {
  {
    std::lock_guard lock(state_->mutex);
    auto& state = state_->state;
    state.total_width = tray_width(state.shown_count(), config_);
  }
  place_icons();
  xcb_flush(c());
}

std::size_t TrayManager::icon_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->state.icons.size();
}

void TrayManager::hand_over(const std::vector<xcb_window_t>& icons) {
  x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atoms_.selection), nullptr));
  if (!owner || owner->owner == XCB_NONE) return;
  for (const xcb_window_t window : icons) {
    send_client_message(c(), owner->owner, XCB_EVENT_MASK_NO_EVENT, owner->owner, atoms_.opcode,
                        {XCB_CURRENT_TIME, kRequestDock, window, 0, 0});
  }
}

void TrayManager::release() {
  if (released_ || selection_window_ == XCB_NONE) return;  // released, or never made
  released_ = true;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [window, icon] : state_->state.icons) {
      xcb_unmap_window(c(), window);
      xcb_reparent_window(c(), window, root_, 0, 0);
      xcb_change_save_set(c(), XCB_SET_MODE_DELETE, window);  // or closing maps it on the root
    }
  }
  // After a loss the selection belongs to another tray (giving it up would take it from that
  // tray) and the selection window is gone already.
  if (!lost_selection_) {
    if (owns_selection_) xcb_set_selection_owner(c(), XCB_NONE, atoms_.selection, XCB_CURRENT_TIME);
    xcb_destroy_window(c(), selection_window_);
  }
  xcb_flush(c());
  if (owns_selection_) {
    owns_selection_ = false;
    spdlog::info("Released system tray selection");
  }
}

}  // namespace vindle::modules::tray
