#pragma once

#include <cstdint>
#include <filesystem>

#include "modules/tray/icons/decode.hpp"

namespace vindle::modules::tray::icons {

// Renders an SVG file at the slot fit of its document size. Throws Error "Failed to read SVG:
// {}", "Failed to parse SVG: {}" (the path, over the cause), "Failed to create pixmap for SVG"
// or "Failed to render SVG: {}".
Image load_svg(const std::filesystem::path& path, std::uint32_t size);

}  // namespace vindle::modules::tray::icons
