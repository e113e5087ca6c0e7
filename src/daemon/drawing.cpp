// Drawing a frame: the modules' outputs are collected once, planned as one layout and handed to
// the bars, which lay it out per bar and copy it into every bar window with one PutImage each.

#include <optional>

#include "daemon/state.hpp"
#include "daemon/tray_hook.hpp"

namespace vindle::daemon {

void DaemonState::draw_bar() {
  // A background that does not parse ends the drawing before anything is collected.
  const FrameStyle& style = bars_->style_for(config_);
  // The system tray takes part in the first bar's frame.
  std::optional<TrayHook> tray_hook;
  if (tray_) tray_hook.emplace(*tray_);
  bars_->draw(*connection_, *registry_, style, tray_hook ? &*tray_hook : nullptr);
}

void DaemonState::redraw_whole() {
  bars_->invalidate();
  draw_bar();
}

}  // namespace vindle::daemon
