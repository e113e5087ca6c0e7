// Any bytes as an item's pixmap: two signed 16-bit sides and a slot size in the first five
// bytes, the ARGB32 pixels after them (as many as there are, which may not cover the sides).
// Preparing the icon converts, scales and paints it into a slot, or refuses it, and never reads
// outside the pixels.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/tray/icons/drawing.hpp"
#include "modules/tray/icons/icon_data.hpp"
#include "render/cairo.hpp"

namespace {

using namespace vindle::modules::tray::icons;

std::int32_t side(const std::uint8_t* bytes) {
  return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const PixmapView pixmap{side(data), side(data + 2), std::span(data + 5, size - 5)};
  const std::uint32_t slot = data[4] % 65;
  if (argb_to_cairo_bgra(pixmap.bytes).size() != pixmap.bytes.size() / 4 * 4) __builtin_trap();
  const PreparedIcon icon = prepare_pixmap_icon(pixmap, slot);
  vindle::render::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 96, 96));
  vindle::render::CairoContext cr(cairo_create(surface.get()));
  icon.paint(cr.get(), 10.5, 10.25, slot);
  return 0;
}
