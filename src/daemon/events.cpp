// X events taken by the main loop.

#include <spdlog/spdlog.h>

#include "daemon/button_press.hpp"
#include "daemon/state.hpp"

namespace vindle::daemon {

void DaemonState::handle_x11_event(const xcb_generic_event_t& event) {
  // A monitor change comes first, whatever else the event could be taken for.
  if (connection_->is_randr_screen_change(event) || connection_->is_randr_notify(event)) {
    spdlog::info("RandR event detected, checking for monitor changes");
    handle_monitor_change();
    return;
  }

  // Errors (response type 0) and every kind not listed here are ignored.
  switch (event.response_type & 0x7f) {
    case XCB_BUTTON_PRESS: {
      const auto press =
          ButtonPress::from_event(reinterpret_cast<const xcb_button_press_event_t&>(event));
      if (!bars_->is_bar_window(press.window)) return;
      const bool on_first_bar = bars_->first_window() == press.window;
      const bool hit = route_button_press(
          press, on_first_bar, bars_->sni_positions(), bars_->block_owners(), *registry_,
          [this](const std::string& id, std::uint8_t button, std::int16_t x, std::int16_t y) {
            handle_sni_click(id, button, x, y);
          });
      if (hit) draw_bar();
      return;
    }
    case XCB_EXPOSE: {
      const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
      if (!bars_->is_bar_window(expose.window)) return;
      spdlog::debug("Expose event on bar window");
      bars_->invalidate();  // the window's content is gone: draw it whole
      draw_bar();
      return;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (property.window != connection_->root() ||
          property.atom != connection_->atoms().net_active_window) {
        return;
      }
      spdlog::debug("_NET_ACTIVE_WINDOW changed, updating window title");
      registry_->update("window_title");
      // Drawn also while the bars are hidden.
      draw_bar();
      return;
    }
    case XCB_CONFIGURE_NOTIFY: {
      // Also the window manager's: its position is then within the manager's frame, or a
      // synthetic one on the root. Only logged; the bars keep the geometry they asked for.
      const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (!bars_->is_bar_window(configure.window)) return;
      spdlog::debug("Configure notify: {}x{}", configure.width, configure.height);
      return;
    }
    case XCB_CLIENT_MESSAGE:
      // The XEmbed tray manager, once it joins the state, takes every client message here
      // (docking requests) and a frame follows when it reports a change.
      return;
    case XCB_UNMAP_NOTIFY:
      // The tray manager takes unmapped windows here: a known icon logs "Tray icon {} unmapped"
      // and a frame follows.
      return;
    case XCB_DESTROY_NOTIFY: {
      const auto& destroy = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      // The destroyed window itself, not the one the event is reported on: a bar reports its
      // own end, and the destruction of a child (a docked icon) is reported on its parent bar.
      // A window manager's frame around a bar comes and goes (a restart of the manager hands
      // the bar back to the root) without the bar being destroyed.
      if (bars_->is_bar_window(destroy.window)) {
        // Not recreated: the bar stops in order, without another frame.
        spdlog::warn("Bar window destroyed externally");
        running_ = false;
        return;
      }
      // Other windows go to the tray manager once it joins the state: a known icon logs
      // "Tray icon {} destroyed" and a frame follows.
      return;
    }
    default:
      return;
  }
}

void DaemonState::handle_sni_click(const std::string& /*id*/, std::uint8_t /*button*/,
                                   std::int16_t /*x*/, std::int16_t /*y*/) {
  // Without a StatusNotifierItem host there is no item to call. The host plugs in here: the item
  // drawn under `id` gets, with the root position, button 1 activate ("Activating SNI item
  // '{}'"), 2 secondary_activate ("Secondary activating SNI item '{}'"), 3 context_menu
  // ("Context menu for SNI item '{}'"), 4 and 5 a vertical scroll of -1 or 1 (DEBUG "Scroll up
  // on SNI item '{}'" / "Scroll down on SNI item '{}'"); other buttons call nothing.
}

}  // namespace vindle::daemon
