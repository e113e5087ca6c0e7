// Drawing a frame: the modules' outputs are collected once, planned as one layout and handed to
// the bars, which lay it out per bar and copy it into every bar window with one PutImage each.

#include <optional>

#include "daemon/state.hpp"
#include "daemon/tray_hook.hpp"

namespace vindle::daemon {

void DaemonState::draw_bar() {
  // A background that does not parse ends the drawing before anything is collected.
  FrameStyle style{config_to_background(config_.background), config_.height,
                   render::Insets{config_.padding.left, config_.padding.right, config_.padding.top,
                                  config_.padding.bottom}};
  auto plan = plan_frame(registry_->outputs_for(registry_->left()),
                         registry_->outputs_for(registry_->center()),
                         registry_->outputs_for(registry_->right()));
  // The system tray takes part in the first bar's frame.
  std::optional<TrayHook> tray_hook;
  if (tray_) tray_hook.emplace(*tray_);
  bars_->draw(*connection_, std::move(plan), style, tray_hook ? &*tray_hook : nullptr);
}

void DaemonState::redraw_whole() {
  bars_->invalidate();
  draw_bar();
}

}  // namespace vindle::daemon
