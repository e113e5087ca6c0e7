#pragma once

#include <cstdint>

namespace vindle::modules::tray::icons {

// Premultiplied ARGB32 pixels in cairo's layout, owned elsewhere. `stride` is in bytes and a
// multiple of 4; `data` is 4-byte aligned.
struct PixelRect {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Resizes `source` into the whole of `target` with a Lanczos3 filter: a sampling kernel stretched
// over the footprint when shrinking, Lanczos3 interpolation when growing. Each axis is a pass of
// its own, so shrinking a big image costs width + height taps per pixel, not their product. Edge
// pixels are repeated outwards. Colour channels are kept within alpha (Lanczos overshoots).
void resize_lanczos3(const PixelRect& source, const PixelRect& target);

}  // namespace vindle::modules::tray::icons
