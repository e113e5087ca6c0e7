// X events taken by the main loop. Those that change what the bars show ask for a frame, drawn
// once the events at hand are handled: a burst of them (a tray's icons going at once, an icon
// mapped and unmapped over and over) draws one.

#include <spdlog/spdlog.h>

#include "daemon/button_press.hpp"
#include "daemon/state.hpp"
#include "x11/event.hpp"

namespace vindle::daemon {

void DaemonState::handle_x11_event(const xcb_generic_event_t& event) {
  // A monitor change comes first, whatever else the event could be taken for.
  if (connection_->is_randr_screen_change(event) || connection_->is_randr_notify(event)) {
    spdlog::info("RandR event detected, checking for monitor changes");
    // Followed once the burst of events a change of monitors makes is over.
    note_monitor_change();
    return;
  }
  if (bar_destroyed(event)) return;
  // Every other event may concern the tray: dock requests, its icons mapped, unmapped,
  // destroyed or taken elsewhere, the loss of its selection. It ignores the rest.
  handle_tray_event(event);

  // Errors (response type 0) and every kind not listed here are ignored.
  using Handler = void (DaemonState::*)(const xcb_generic_event_t&);
  static constexpr std::pair<std::uint8_t, Handler> kHandlers[] = {
      {XCB_BUTTON_PRESS, &DaemonState::handle_button_press},
      {XCB_EXPOSE, &DaemonState::handle_expose},
      {XCB_PROPERTY_NOTIFY, &DaemonState::handle_property},
      {XCB_REPARENT_NOTIFY, &DaemonState::handle_reparent},
      {XCB_CONFIGURE_NOTIFY, &DaemonState::handle_configure},
  };
  for (const auto& [kind, handler] : kHandlers) {
    if (kind == x11::event_kind(event)) (this->*handler)(event);
  }
}

bool DaemonState::bar_destroyed(const xcb_generic_event_t& event) {
  if (x11::event_kind(event) != XCB_DESTROY_NOTIFY) return false;
  // The destroyed window itself, not the one the event is reported on. A window manager's frame
  // around a bar comes and goes (a restart of the manager hands the bar back to the root)
  // without the bar being destroyed.
  const auto& destroy = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
  if (!bars_->is_bar_window(destroy.window)) return false;
  // Not recreated: the bar stops in order, without another frame.
  spdlog::warn("Bar window destroyed externally");
  running_ = false;
  return true;
}

void DaemonState::handle_button_press(const xcb_generic_event_t& generic) {
  const auto& event = reinterpret_cast<const xcb_button_press_event_t&>(generic);
  const auto press = ButtonPress::from_event(event);
  if (!bars_->is_bar_window(press.window)) return;
  const bool on_first_bar = bars_->first_window() == press.window;
  const bool hit = route_button_press(
      press, on_first_bar, bars_->sni_positions(), bars_->block_owners(), *registry_,
      [this](const std::string& key, std::uint8_t button, std::int16_t x, std::int16_t y) {
        // The icons were drawn by the tray, so it exists when one is hit.
        if (tray_) tray_->click_status_icon(key, button, x, y);
      });
  if (hit) want_frame();
}

void DaemonState::handle_expose(const xcb_generic_event_t& generic) {
  const auto& event = reinterpret_cast<const xcb_expose_event_t&>(generic);
  if (!bars_->is_bar_window(event.window)) return;
  spdlog::debug("Expose event on bar window");
  // The window's content is gone, unless a whole frame reached it since: that bar is drawn again.
  if (bars_->exposed(event.window, generic.full_sequence)) {
    want_frame();
  } else {
    spdlog::debug("Exposure already painted over by a later frame");
  }
}

void DaemonState::handle_property(const xcb_generic_event_t& generic) {
  const auto& event = reinterpret_cast<const xcb_property_notify_event_t&>(generic);
  if (event.window != connection_->root() || event.atom != connection_->atoms().net_active_window) {
    return;
  }
  spdlog::debug("_NET_ACTIVE_WINDOW changed, updating window title");
  registry_->update("window_title");
  // Drawn also while the bars are hidden.
  want_frame();
}

void DaemonState::handle_reparent(const xcb_generic_event_t& generic) {
  const auto& event = reinterpret_cast<const xcb_reparent_notify_event_t&>(generic);
  if (!bars_->holds_bar(event.window)) return;
  // A window manager took a bar into its frame, or handed it back to the root window: a bar
  // withdrawn to go to another monitor goes there now.
  if (bars_->reparented(*connection_, event.window, event.parent, visible_)) want_whole_frame();
  bars_moved_.note(std::chrono::steady_clock::now());
}

void DaemonState::handle_configure(const xcb_generic_event_t& generic) {
  const auto& event = reinterpret_cast<const xcb_configure_notify_event_t&>(generic);
  // Also the window manager's: its position is then within the manager's frame, or a synthetic
  // one on the root. The bars keep the geometry they asked for, but the window manager may show
  // a bar on another monitor than its own (it may move only the frame it holds the bar in): once
  // it stops moving them, where it shows the bars is looked at.
  if (bars_->is_bar_window(event.window)) {
    spdlog::debug("Configure notify: {}x{}", event.width, event.height);
  }
  if (bars_->holds_bar(event.window)) bars_moved_.note(std::chrono::steady_clock::now());
}

void DaemonState::handle_tray_event(const xcb_generic_event_t& event) {
  if (!tray_ || !tray_->handle_event(event)) return;
  switch (x11::event_kind(event)) {
    case XCB_UNMAP_NOTIFY:
      spdlog::debug("Tray icon {} unmapped",
                    reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window);
      break;
    case XCB_DESTROY_NOTIFY:
      spdlog::debug("Tray icon {} destroyed",
                    reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
      break;
    default:
      break;
  }
  // The tray block's width follows the icons, so an ordinary frame places them.
  want_frame();
}

}  // namespace vindle::daemon
