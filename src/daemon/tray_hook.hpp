#pragma once

// The system tray's part in drawing the first bar: the docked XEmbed icons follow the "tray"
// block wherever the layout put it, and the StatusNotifierItem icons are drawn after them.

#include <vector>

#include "bars/bar_set.hpp"
#include "bars/frame.hpp"
#include "modules/tray/tray.hpp"

namespace vindle::daemon {

// Hands the first bar's frame to the tray. A frame without a "tray" block (no such module in
// the lists, or one that shows nothing) neither places nor draws icons.
class TrayHook final : public bars::FirstBarHook {
 public:
  explicit TrayHook(modules::tray::Tray& tray) : tray_(tray) {}

  void place(const bars::FirstBarFrame& frame) override;
  // The drawn icons' slots, each under its item's key: a click there goes to that item.
  std::vector<bars::SniIconPosition> paint(const bars::FirstBarFrame& frame) override;

 private:
  modules::tray::Tray& tray_;
};

}  // namespace vindle::daemon
