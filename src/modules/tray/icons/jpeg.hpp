#pragma once

#include <cstdint>
#include <span>

#include "modules/tray/icons/decode.hpp"

namespace vindle::modules::tray::icons {

// Decodes a JPEG file's bytes into opaque pixels. Throws Error with libjpeg's message, or when
// the image is too large.
Image decode_jpeg(std::span<const std::uint8_t> file);

}  // namespace vindle::modules::tray::icons
