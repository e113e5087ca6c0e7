// X events taken by the main loop.

#include <spdlog/spdlog.h>

#include "daemon/state.hpp"

namespace vindle::daemon {

void DaemonState::handle_x11_event(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_EXPOSE: {
      const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
      if (!is_bar_window(expose.window)) return;
      spdlog::debug("Expose event on bar window");
      drawn_plan_.reset();  // the window's content is gone: draw it whole
      draw_bar();
      return;
    }
    default:
      return;
  }
}

}  // namespace vindle::daemon
