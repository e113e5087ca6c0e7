#pragma once

// Drawing one StatusNotifierItem's icon into a square slot of the bar: its pixmap, the file its
// icon name finds in the themes, or a grey placeholder disc with the upper-cased first letter of
// a label. The work is split in two: `prepare_sni_icon` searches, decodes, converts and scales
// once; `PreparedIcon::paint` puts the result into a slot on every frame. `IconCache`
// (icons.hpp) keeps prepared icons between frames.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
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
  // The same icon, sharing its pixels (another thread may hold the other).
  PreparedIcon share() const;
  // Whether it shows an image (not a placeholder, not nothing).
  bool has_image() const { return image_ != nullptr; }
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
// placeholder with the label's letter. A name not found or a file that fails to load gives the
// placeholder with the name's letter (missing_icon, prepare_icon_file). The parts below, in
// turn, are what the tray's decoder runs off the main thread.
PreparedIcon prepare_sni_icon(std::string_view label, std::optional<std::string_view> icon_name,
                              std::optional<PixmapView> pixmap, std::uint32_t size,
                              const IconSearchPaths& paths);

// A pixmap (ARGB32, network order), scaled down to fit the slot when larger (Lanczos3); a smaller
// one keeps its size. A side that is not positive, or bytes that do not cover the pixels, give
// nothing; so does an image that cannot be made, after WARN "Failed to create icon surface: {}"
// (cairo refuses the size) or "Failed to scale icon: {}".
PreparedIcon prepare_pixmap_icon(const PixmapView& argb, std::uint32_t size);
// The file `path` that the icon name `name` stands for, fitted to the slot; a file that fails to
// load gives the placeholder with the name's letter after WARN "Failed to load icon '{}': {}".
PreparedIcon prepare_icon_file(std::string_view name, const std::filesystem::path& path,
                               std::uint32_t size);
// What a name no theme holds shows: the placeholder with its letter, after DEBUG "Icon '{}' not
// found in themes".
PreparedIcon missing_icon(std::string_view name);

}  // namespace vindle::modules::tray::icons
