#pragma once

// The road of a pointer button pressed on a bar: a StatusNotifierItem icon first (first bar
// only), else the module block under the pointer.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bars/frame.hpp"
#include "bars/hit_test.hpp"
#include "modules/registry.hpp"

namespace vindle::daemon {

// One press as the X server reported it on a bar window.
struct ButtonPress {
  std::uint8_t button = 0;
  xcb_window_t window = XCB_NONE;  // the bar window the press is reported on
  std::int16_t root_x = 0;         // pointer on the root window
  std::int16_t root_y = 0;
  std::int16_t event_x = 0;  // pointer within `window`
  std::int16_t event_y = 0;

  static ButtonPress from_event(const xcb_button_press_event_t& event);
};

// Acts on a StatusNotifierItem icon: the key of the item drawn there, the button and the root
// position.
using SniClick = std::function<void(const std::string& key, std::uint8_t button, std::int16_t x,
                                    std::int16_t y)>;

// Routes one press on a bar and returns whether a frame should follow: true after a hit on an
// icon or a block (also when the block's module has gone since the frame was drawn), false when
// the press hit nothing.
//
// Icons are tested only when the press is on the first bar (`on_first_bar`), since their
// positions are in its coordinates. On a block, buttons 4 and 5 are wheel steps handed to the
// module's on_scroll with the position within the window; every other button goes to on_click
// with the root position.
bool route_button_press(const ButtonPress& press, bool on_first_bar,
                        const std::vector<bars::SniIconPosition>& sni_positions,
                        const bars::BlockOwnerMap& block_owners, modules::ModuleRegistry& registry,
                        const SniClick& sni_click);

}  // namespace vindle::daemon
