// Drawing a frame: the modules' outputs are collected once, planned as one layout and handed to
// the bars, which lay it out per bar and copy into every bar window what changed. Events ask for
// a frame, which the main loop draws once they are handled.

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "daemon/state.hpp"
#include "daemon/tray_hook.hpp"

namespace vindle::daemon {

void DaemonState::draw_bar() {
  // The style's background was checked when the configuration was taken (a colour that does not
  // parse is refused there), and is converted again only when it changed.
  const bars::FrameStyle& style = bars_->style_for(config_);
  // This frame is the one asked for.
  if (std::exchange(wanted_frame_, WantedFrame::None) == WantedFrame::Whole) bars_->invalidate();
  // The system tray takes part in the first bar's frame.
  std::optional<TrayHook> tray_hook;
  if (tray_) tray_hook.emplace(*tray_);
  bars_->draw(*connection_, *registry_, style, tray_hook ? &*tray_hook : nullptr);
  last_frame_ = std::chrono::steady_clock::now();
}

void DaemonState::want_frame() {
  if (wanted_frame_ == WantedFrame::None) wanted_frame_ = WantedFrame::Changed;
}

void DaemonState::want_whole_frame() { wanted_frame_ = WantedFrame::Whole; }

void DaemonState::want_tray_frame() {
  bars_->repaint_tray();
  want_frame();
}

namespace {

// Milliseconds from `now` to `due`, rounded up; 0 when it is past.
int milliseconds_until(std::chrono::steady_clock::time_point due,
                       std::chrono::steady_clock::time_point now) {
  if (due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

}  // namespace

void DaemonState::note_monitor_change() {
  monitors_changed_.note(std::chrono::steady_clock::now());
}

int DaemonState::milliseconds_to_deferred_work() const {
  const auto now = std::chrono::steady_clock::now();
  if (monitors_changed_.pending()) return milliseconds_until(monitors_changed_.due(), now);
  std::optional<std::chrono::steady_clock::time_point> due;
  if (bars_moved_.pending()) due = bars_moved_.due();
  if (wanted_frame_ != WantedFrame::None) {
    const auto frame = last_frame_ + kMinFrameInterval;
    due = due ? std::min(*due, frame) : frame;
  }
  return due ? milliseconds_until(*due, now) : -1;
}

void DaemonState::do_deferred_work() {
  const auto now = std::chrono::steady_clock::now();
  if (monitors_changed_.pending()) {
    if (!monitors_changed_.take(now)) return;
    handle_monitor_change();
  }
  if (bars_moved_.take(now) && bars_->correct_placement(*connection_, visible_)) {
    want_whole_frame();
  }
  if (wanted_frame_ == WantedFrame::None || now < last_frame_ + kMinFrameInterval) return;
  draw_bar();
}

}  // namespace vindle::daemon
