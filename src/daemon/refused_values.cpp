#include "daemon/refused_values.hpp"

#include <fmt/format.h>

#include "config/text_file.hpp"
#include "daemon/frame.hpp"
#include "render/surface.hpp"
#include "util/error.hpp"

namespace vindle::daemon {

std::optional<RefusedValue> refused_background(const config::BarConfig& config) {
  try {
    config_to_background(config.background);
    return std::nullopt;
  } catch (const Error& e) {
    return RefusedValue{"background", e.what()};
  }
}

std::optional<RefusedValue> refused_height(const x11::Connection& connection, std::uint16_t widest,
                                           std::uint16_t height) {
  if (height == 0) {
    return RefusedValue{"height", "Invalid bar height 0: a bar must be at least 1 pixel high"};
  }
  const auto most = render::RenderSurface::max_height(connection, widest);
  if (height <= most) return std::nullopt;
  if (widest == 0) {
    return RefusedValue{"height", fmt::format("Invalid bar height {}: a bar can be at most {} "
                                              "pixels high",
                                              height, most)};
  }
  return RefusedValue{
      "height",
      fmt::format("Invalid bar height {}: a bar {} pixels wide can be at most {} pixels high",
                  height, widest, most)};
}

std::string where_set(const RefusedValue& refused, const std::filesystem::path& file) {
  if (file.empty()) {
    return fmt::format("{} (key \"{}\" in the built-in defaults)", refused.message, refused.key);
  }
  return fmt::format("{} (key \"{}\" in {})", refused.message, refused.key,
                     config::path_text(file));
}

}  // namespace vindle::daemon
