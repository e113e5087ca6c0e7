#include "modules/gauge_style.hpp"

#include <utility>

namespace vindle::modules {

render::Block gauge_block(std::string text, render::Color foreground) {
  render::Block block;
  block.text = std::move(text);
  block.style.foreground = foreground;
  block.style.padding.left = 8.0;
  block.style.padding.right = 8.0;
  block.style.min_width = 70.0;
  return block;
}

render::Color threshold_color(std::uint32_t value, const Thresholds& thresholds) {
  if (value >= thresholds.critical) {
    return render::Color::from_hex_or(thresholds.critical_foreground, kFallbackRed);
  }
  if (value < thresholds.warning) return render::Color::from_hex(thresholds.normal_foreground);
  return render::Color::from_hex_or(thresholds.warning_foreground, kFallbackAmber);
}

}  // namespace vindle::modules
