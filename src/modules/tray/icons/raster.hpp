#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "modules/tray/icons/decode.hpp"

namespace vindle::modules::tray::icons {

// Decodes a PNG or JPEG file (`format` says which) and resizes it to the slot fit with Lanczos3.
// Only regular files up to kMaxIconFileBytes holding images of sides up to kMaxImageSide are
// decoded. Throws Error "Failed to open image: {}" (the path) over the cause.
Image load_raster(const std::filesystem::path& path, IconFormat format, std::uint32_t size);

// A PNG or JPEG image in memory, decoded and fitted to a `size` slot as load_raster does once
// the file is read. Throws Error with the decoder's message.
Image decode_raster(std::span<const std::uint8_t> file, IconFormat format, std::uint32_t size);

}  // namespace vindle::modules::tray::icons
