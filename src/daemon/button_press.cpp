/*
 * Turns a button press into a single action: a click on a status icon, or a scroll or click on a
 * module's block. The press is tested against positions and regions that drawing a frame left
 * behind, and the first match ends the routing.
 */
#include "daemon/button_press.hpp"

#include <spdlog/spdlog.h>

#include "util/debug_text.hpp"

namespace vindle::daemon {

ButtonPress ButtonPress::from_event(const xcb_button_press_event_t& event) {
  // Filled by position: the four coordinates share one type, so swapping the root and window pairs
  // would still compile.
  return ButtonPress{event.detail, event.event,   event.root_x,
                     event.root_y, event.event_x, event.event_y};
}

bool route_button_press(const ButtonPress& press, bool on_first_bar,
                        const std::vector<bars::SniIconPosition>& sni_positions,
                        const bars::BlockOwnerMap& block_owners, modules::ModuleRegistry& registry,
                        const SniClick& sni_click) {
  const unsigned button = press.button;
  spdlog::debug("Button {} pressed at ({}, {})", button, press.event_x, press.event_y);
  const double x = press.event_x;
  const double y = press.event_y;

  if (on_first_bar) {
    if (const auto* icon = bars::sni_hit_test(sni_positions, x, y)) {
      spdlog::debug("Click hit SNI icon '{}' button={}", capped(icon->key), button);
      // A copy: the click may lead to a frame that rebuilds the positions.
      const std::string key = icon->key;
      sni_click(key, press.button, press.root_x, press.root_y);
      // Stops here so that the same press does not also reach a block lying under the icon.
      return true;
    }
  }

  const auto hit = bars::hit_test(block_owners, press.window, x, y);
  // Between blocks nothing is dispatched, and the caller asks for no frame.
  if (!hit) return false;
  if (press.button == 4 || press.button == 5) {
    // Button 5 gives false, a step down; button 6 never gets here and is dispatched as a click.
    const bool up = press.button == 4;
    spdlog::debug("Scroll {} on module '{}' block {}", up ? "up" : "down", capped(hit->module_name),
                  hit->block_index);
    registry.dispatch_scroll(hit->module_name, up, hit->block_index, press.event_x, press.event_y);
  } else {
    spdlog::debug("Click hit module '{}' block {} at root ({}, {})", capped(hit->module_name),
                  hit->block_index, press.root_x, press.root_y);
    registry.dispatch_click(hit->module_name, press.button, hit->block_index, press.root_x,
                            press.root_y);
  }
  return true;
}

}  // namespace vindle::daemon
