/*
 * Builds the block the gauges share and picks its colour from a value and two thresholds.
 */
#include "modules/gauge_style.hpp"

#include <utility>

namespace vindle::modules {

ModuleOutput gauge_output(std::string text, render::Color foreground) {
  ModuleOutput output = ModuleOutput::text(std::move(text), foreground);
  output.blocks.front().style.min_width = 70.0;
  return output;
}

render::Color threshold_color(std::uint32_t value, const Thresholds& thresholds) {
  // Tested first, so critical wins even where warning is set higher; with 70 and 90, 69 is normal,
  // 70 warning and 90 critical.
  if (value >= thresholds.critical) {
    return render::Color::from_hex_or(thresholds.critical_foreground, kFallbackRed);
  }
  if (value < thresholds.warning) return render::Color::from_hex(thresholds.normal_foreground);
  return render::Color::from_hex_or(thresholds.warning_foreground, kFallbackAmber);
}

}  // namespace vindle::modules
