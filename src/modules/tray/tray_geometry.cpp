/*
 * Turns the tray record and the laid-out block into pixel positions, keeping no state. For docked
 * windows, first_slot_x and slot_step feed slot_x, and centre_in_slot then fits a window into the
 * slot found. Widths and the slots of drawn icons stay in doubles, so fractions of spacing and
 * padding survive there.
 */
#include "modules/tray/tray_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace vindle::modules::tray {
namespace {

// Sums in unsigned arithmetic and converts back: signed 16-bit wrap-around without overflow.
std::int16_t wrap(std::uint32_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

std::int16_t saturate_to_i16(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value <= -32768.0) return -32768;
  if (value >= 32767.0) return 32767;
  return static_cast<std::int16_t>(std::trunc(value));
}

std::uint16_t icon_extent(const config::TrayConfig& config) {
  return static_cast<std::uint16_t>(config.icon_size);
}

std::int16_t slot_step(const config::TrayConfig& config) {
  // A negative spacing works through the wrap: size 24 and spacing -4 give 24 + 65532 = 65556,
  // which wraps to 20.
  return wrap(std::uint32_t{icon_extent(config)} +
              static_cast<std::uint16_t>(saturate_to_i16(config.spacing)));
}

std::int16_t slot_x(std::int16_t first, std::size_t index, std::int16_t step) {
  const auto offset = static_cast<std::uint32_t>(index) * static_cast<std::uint16_t>(step);
  return wrap(static_cast<std::uint16_t>(first) + offset);
}

std::int16_t first_slot_x(double block_x, const config::TrayConfig& config) {
  // Each part is truncated before the sum: 10.7 and 4.9 give 14, not 15.
  return wrap(static_cast<std::uint16_t>(saturate_to_i16(block_x)) +
              static_cast<std::uint16_t>(saturate_to_i16(config.padding.left)));
}

IconGeometry centre_in_slot(std::int16_t x, std::int16_t y, std::uint16_t width,
                            std::uint16_t height, const config::TrayConfig& config) {
  const std::uint16_t slot = icon_extent(config);
  // Limiting comes first because the halving below is unsigned: a negative difference would become
  // a huge offset.
  width = std::min(width, slot);
  height = std::min(height, slot);
  return IconGeometry{wrap(static_cast<std::uint16_t>(x) + std::uint32_t{(slot - width) / 2u}),
                      wrap(static_cast<std::uint16_t>(y) + std::uint32_t{(slot - height) / 2u}),
                      width, height};
}

IconGeometry centre_in_clip(std::uint16_t extent, std::uint16_t width, std::uint16_t height) {
  const auto offset = [&](std::uint16_t size) {
    // Signed on purpose: extent 24 and size 40 give -8.
    return static_cast<std::int16_t>((static_cast<int>(extent) - static_cast<int>(size)) / 2);
  };
  return IconGeometry{offset(width), offset(height), width, height};
}

std::int16_t icon_top(double bar_height, const config::TrayConfig& config) {
  const std::int16_t free_height = wrap(static_cast<std::uint16_t>(saturate_to_i16(bar_height)) -
                                        std::uint32_t{icon_extent(config)});
  // Negative when the bar is lower than the icon: 20 - 24 gives -2.
  return static_cast<std::int16_t>(free_height / 2);
}

double tray_width(std::size_t icons, const config::TrayConfig& config) {
  // Otherwise zero icons would count -1 spacings plus the padding.
  if (icons == 0) return 0.0;
  const auto n = static_cast<double>(icons);
  return n * static_cast<double>(config.icon_size) + (n - 1.0) * config.spacing +
         config.padding.left + config.padding.right;
}

IconSlot status_icon_slot(const TrayBlock& block, std::size_t mapped, std::size_t index,
                          const config::TrayConfig& config) {
  const double size = static_cast<double>(config.icon_size);
  const double step = size + config.spacing;
  // With x 10, padding 2, step 28 and two mapped icons, index 0 lands at 68.
  return IconSlot{block.x + config.padding.left + static_cast<double>(mapped + index) * step,
                  block.y + (block.height - size) / 2.0, size};
}

}  // namespace vindle::modules::tray
