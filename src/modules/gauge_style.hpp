#pragma once

// What the CPU, memory and battery blocks have in common: their style and the choice of colour
// by thresholds.

#include <cstdint>
#include <string>
#include <string_view>

#include "modules/module.hpp"
#include "render/color.hpp"

namespace vindle::modules {

// Opaque red: a critical or low colour that does not parse.
inline constexpr render::Color kFallbackRed{1.0, 0.0, 0.0, 1.0};
// Opaque amber: a warning colour that does not parse.
inline constexpr render::Color kFallbackAmber{1.0, 0.85, 0.0, 1.0};

// One block of `text` in `foreground`, 8 pixels of padding left and right and at least 70 wide;
// nothing else set.
ModuleOutput gauge_output(std::string text, render::Color foreground);

struct Thresholds {
  std::uint32_t warning;
  std::uint32_t critical;
  std::string_view warning_foreground;   // configured text
  std::string_view critical_foreground;  // configured text
  std::string_view normal_foreground;    // fixed colour of the module
};

// First match wins: at or above critical, the critical colour (red when it does not parse);
// below warning, the normal colour; otherwise the warning colour (amber when it does not parse).
render::Color threshold_color(std::uint32_t value, const Thresholds& thresholds);

}  // namespace vindle::modules
