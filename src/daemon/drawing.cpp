// Drawing a frame: the modules' outputs are collected once, planned as one layout and handed to
// the bars, which lay it out per bar and copy into every bar window what changed. Events ask for
// a frame, which the main loop draws once they are handled.

#include <optional>
#include <utility>

#include "daemon/state.hpp"
#include "daemon/tray_hook.hpp"

namespace vindle::daemon {

void DaemonState::draw_bar() {
  // A background that does not parse ends the drawing before anything is collected.
  const FrameStyle& style = bars_->style_for(config_);
  // This frame is the one asked for.
  if (std::exchange(wanted_frame_, WantedFrame::None) == WantedFrame::Whole) bars_->invalidate();
  // The system tray takes part in the first bar's frame.
  std::optional<TrayHook> tray_hook;
  if (tray_) tray_hook.emplace(*tray_);
  bars_->draw(*connection_, *registry_, style, tray_hook ? &*tray_hook : nullptr);
}

void DaemonState::redraw_whole() {
  bars_->invalidate();
  draw_bar();
}

void DaemonState::want_frame() {
  if (wanted_frame_ == WantedFrame::None) wanted_frame_ = WantedFrame::Changed;
}

void DaemonState::want_whole_frame() { wanted_frame_ = WantedFrame::Whole; }

bool DaemonState::draw_wanted_frame() {
  if (wanted_frame_ == WantedFrame::None) return false;
  draw_bar();
  return true;
}

}  // namespace vindle::daemon
