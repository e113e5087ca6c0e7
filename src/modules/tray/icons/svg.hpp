#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "modules/tray/icons/decode.hpp"

namespace vindle::modules::tray::icons {

// Renders an SVG file at the slot fit of its document size. Throws Error "Failed to read SVG:
// {}", "Failed to parse SVG: {}" (the path, over the cause), "Failed to create pixmap for SVG"
// or "Failed to render SVG: {}".
Image load_svg(const std::filesystem::path& path, std::uint32_t size);

// The SVG document `file` drawn for a `size` slot, as load_svg does once the file is read;
// `source` names the document in the errors. Throws Error.
Image render_svg(std::span<const std::uint8_t> file, std::uint32_t size, const std::string& source);

}  // namespace vindle::modules::tray::icons
