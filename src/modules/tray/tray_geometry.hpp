#pragma once

// The arithmetic of the tray: how wide its block is, where each docked icon goes in the window
// that embeds them, and where the StatusNotifierItem icons follow. Window positions are signed
// 16-bit, as X has them, and sums of them wrap around.

#include <cstddef>
#include <cstdint>

#include "config/types.hpp"

namespace vindle::modules::tray {

// Where frame drawing laid the "tray" block out on the first bar, in that bar's pixels (the
// block's rectangle without its margins).
struct TrayBlock {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// One square icon slot in the first bar's pixels.
struct IconSlot {
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;
  bool operator==(const IconSlot&) const = default;
};

// An icon window's place and size in the window that embeds it.
struct IconGeometry {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const IconGeometry&) const = default;
};

// `value` truncated toward zero and limited to the signed 16-bit range; not-a-number gives 0.
std::int16_t saturate_to_i16(double value);

// The configured icon size as a 16-bit window size (wrapping above 65535).
std::uint16_t icon_extent(const config::TrayConfig& config);

// The distance from one icon slot to the next: the icon size plus the spacing truncated to
// 16 bits, summed with wrap-around.
std::int16_t slot_step(const config::TrayConfig& config);

// The x of slot `index` when the first slot is at `first`, with wrap-around.
std::int16_t slot_x(std::int16_t first, std::size_t index, std::int16_t step);

// The x of the first icon slot for a tray block whose left edge is at `block_x`: the edge
// truncated to 16 bits plus the left padding truncated to 16 bits.
std::int16_t first_slot_x(double block_x, const config::TrayConfig& config);

// Where an icon window `width` x `height` goes in the slot whose top-left corner is (`x`, `y`):
// at its own size, but never larger than the slot, and centred in the slot (halves truncated).
IconGeometry centre_in_slot(std::int16_t x, std::int16_t y, std::uint16_t width,
                            std::uint16_t height, const config::TrayConfig& config);

// Where an icon window `width` x `height` goes in a clip window `extent` square: centred (halves
// truncated), so that one larger than the clip shows its middle.
IconGeometry centre_in_clip(std::uint16_t extent, std::uint16_t width, std::uint16_t height);

// The y of the docked icons' slots in a bar `bar_height` pixels high: centred, halves truncated.
std::int16_t icon_top(double bar_height, const config::TrayConfig& config);

// The width the tray block needs for `icons` icons: the icon sizes, the spacings between them
// and the left and right padding; exactly 0.0 without icons.
double tray_width(std::size_t icons, const config::TrayConfig& config);

// The slot of StatusNotifierItem icon `index` in `block`: they follow the `mapped` XEmbed icons,
// one icon size plus spacing apart, centred in the block's height.
IconSlot status_icon_slot(const TrayBlock& block, std::size_t mapped, std::size_t index,
                          const config::TrayConfig& config);

}  // namespace vindle::modules::tray
