#pragma once

// Drawing one StatusNotifierItem's icon into a square slot of the bar: its pixmap, the file its
// icon name finds in the themes, or a grey placeholder disc with the upper-cased first letter of
// a label. The work is split in two: `prepare_sni_icon` searches, decodes, converts and scales
// once; `PreparedIcon::paint` puts the result into a slot on every frame. `IconCache`
// (icons.hpp) keeps prepared icons between frames.

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/tray/icons/icon_data.hpp"
#include "modules/tray/icons/search.hpp"
#include "render/cairo.hpp"

namespace vindle::test {
struct IconsProbe;
}

namespace vindle::modules::tray::icons {

// What one slot shows: an image, a placeholder disc (with a letter or without), or nothing.
// Move-only; holds its own pixels.
class PreparedIcon {
 public:
  // Shows nothing.
  PreparedIcon() = default;
  // Premultiplied ARGB32 pixels, painted at their own size, centred on the slot.
  static PreparedIcon image(render::CairoSurface surface);
  // A disc of radius size / 2 - 2 around the slot's centre, filled grey (0.3) and outlined
  // lighter (0.5), with the upper-cased first character of `text` (none for an empty text) in
  // white bold sans-serif at half the slot size.
  static PreparedIcon placeholder(std::string_view text);

  // Paints into the square slot of side `size` whose top-left corner is (x, y). Leaves the
  // context's state (source, path, font) as it was. The first paint draws the icon into pixels
  // of its own, kept for later paints at positions with the same fractional parts, which then
  // only copy whole pixels. The result is that of drawing straight into the frame (over a
  // background, within rounding).
  void paint(cairo_t* cr, double x, double y, std::uint32_t size) const;

 private:
  friend struct test::IconsProbe;

  // The icon as drawn at a fractional offset into an image of its own, placed at whole pixels
  // from the slot's corner.
  struct Placed {
    render::CairoSurface surface;
    std::uint32_t size = 0;
    double fraction_x = 0;
    double fraction_y = 0;
    int left = 0;
    int top = 0;
  };

  // Draws straight into `cr`.
  void draw(cairo_t* cr, double x, double y, std::uint32_t size) const;
  Placed place(double fraction_x, double fraction_y, std::uint32_t size) const;

  render::CairoSurface image_;
  std::optional<std::string> placeholder_letter_;
  mutable std::optional<Placed> placed_;
};

// The upper-case form of the first character of `text` (one to three characters: "ß" gives
// "SS"); empty for an empty text.
std::string placeholder_letter(std::string_view text);

// An item's icon for a slot of `size`: a non-empty icon name is looked up in the themes and its
// file loaded (the pixmap is then ignored); else the ARGB32 pixmap in network order; else the
// placeholder with the label's letter. A name not found (DEBUG "Icon '{}' not found in themes")
// or a file that fails to load (WARN "Failed to load icon '{}': {}") gives the placeholder with
// the name's letter. An image larger than the slot is scaled down to fit it (Lanczos3); a smaller
// one keeps its size. A pixmap whose side is not positive or whose bytes do not cover its pixels
// gives nothing; so does an image that cannot be made, after WARN "Failed to create icon surface:
// {}" (cairo refuses the size) or "Failed to scale icon: {}".
PreparedIcon prepare_sni_icon(std::string_view label, std::optional<std::string_view> icon_name,
                              std::optional<PixmapView> pixmap, std::uint32_t size,
                              const IconSearchPaths& paths);

}  // namespace vindle::modules::tray::icons
