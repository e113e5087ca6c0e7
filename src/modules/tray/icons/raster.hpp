#pragma once

#include <cstdint>
#include <filesystem>

#include "modules/tray/icons/decode.hpp"

namespace vindle::modules::tray::icons {

// Decodes a PNG or JPEG file (`format` says which) and resizes it to the slot fit with Lanczos3.
// Only regular files up to kMaxIconFileBytes holding images of sides up to kMaxImageSide are
// decoded. Throws Error "Failed to open image: {}" (the path) over the cause.
Image load_raster(const std::filesystem::path& path, IconFormat format, std::uint32_t size);

}  // namespace vindle::modules::tray::icons
