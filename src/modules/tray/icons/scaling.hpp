#pragma once

// Icons fitted to their slot: the size they take in it, and the Lanczos3 resize to that size.

#include <cstdint>

namespace vindle::modules::tray::icons {

struct SlotFit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SlotFit&) const = default;
};

// The size an image of `width` x `height` takes in a square slot of `size`: the longer side
// becomes `size`, the other keeps the aspect ratio (rounded, at least 1). Small images grow.
SlotFit fit_to_slot(float width, float height, std::uint32_t size);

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
