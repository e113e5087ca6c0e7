#pragma once

// The pieces the PNG, JPEG and SVG loaders share.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "modules/tray/icons/icon_data.hpp"
#include "modules/tray/icons/scaling.hpp"

namespace vindle::modules::tray::icons {

// The part of the file name after its last ".", as written; empty when there is none or it is not
// UTF-8.
std::string extension_of(const std::filesystem::path& path);

// Throws Error when an image of this size may not be decoded or allocated.
void check_image_size(std::uint64_t width, std::uint64_t height);

// A transparent image of the size, in cairo's order, for a decoder or renderer to fill.
IconData::Pixmap blank_pixmap(std::uint32_t width, std::uint32_t height);

// The pixels of a pixmap whose bytes are ours (4-byte aligned), for scaling.
PixelRect pixel_rect(IconData::Pixmap& pixmap);

// Decodes a JPEG file's bytes into opaque pixels in cairo's order. Throws Error with libjpeg's
// message, or when the image is too large.
IconData::Pixmap decode_jpeg(std::span<const std::uint8_t> file);

}  // namespace vindle::modules::tray::icons
