/*
 * Adapts the first bar's frame to the tray's calls. Both entry points convert the frame's tray
 * block to the tray's own block type, and paint() also turns each drawn icon into a rectangle that
 * the bar can match to a key.
 */
#include "daemon/tray_hook.hpp"

#include <utility>

namespace vindle::daemon {
namespace {

modules::tray::TrayBlock tray_block(const bars::BlockOwner& block) {
  return {.x = block.x, .y = block.y, .width = block.width, .height = block.height};
}

}  // namespace

void TrayHook::place(const bars::FirstBarFrame& frame) {
  if (frame.tray_block != nullptr) tray_.place(tray_block(*frame.tray_block), frame.height);
}

std::vector<bars::SniIconPosition> TrayHook::paint(const bars::FirstBarFrame& frame) {
  std::vector<bars::SniIconPosition> positions;
  if (frame.tray_block == nullptr) return positions;
  auto icons = tray_.draw_status_icons(frame.context, tray_block(*frame.tray_block));
  positions.reserve(icons.size());
  for (auto& icon : icons) {
    // The list is local, so its keys can be moved out; a slot's single size gives both sides.
    positions.push_back(bars::SniIconPosition{.key = std::move(icon.key),
                                              .x = icon.slot.x,
                                              .y = icon.slot.y,
                                              .width = icon.slot.size,
                                              .height = icon.slot.size});
  }
  return positions;
}

}  // namespace vindle::daemon
