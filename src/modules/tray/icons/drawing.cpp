/*
 * Turns an icon source into a cairo surface once, then paints it into slots many times. A pixmap
 * or a loaded file is copied row by row into a new ARGB32 image, which fit_image scales down when
 * it exceeds the slot; other outcomes are a placeholder letter or an icon that shows nothing.
 * Painting goes through a second image, which place renders for one slot size and sub-pixel offset
 * and paint keeps in placed_. The direct route, draw, both fills that image and stands in for it
 * when it cannot be made.
 */
#include "modules/tray/icons/drawing.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>

#include "modules/tray/icons/decode.hpp"
#include "modules/tray/icons/scaling.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/glib_handle.hpp"
#include "util/utf8.hpp"

namespace vindle::modules::tray::icons {
namespace {

// A view, not a copy: the pointer holds only while the surface lives, and rows lie `stride` bytes
// apart.
PixelRect surface_rect(cairo_surface_t* surface) {
  return {cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
          cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface)};
}

// A new ARGB32 image of the size, or null after the WARN line when cairo refuses it.
render::CairoSurface new_image(int width, int height) {
  render::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // Cairo reports failure through a surface in an error state, not through a null pointer, so the
  // status has to be asked.
  if (const auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    spdlog::warn("Failed to create icon surface: {}", cairo_status_to_string(status));
    return nullptr;
  }
  return surface;
}

// Offset that centres a side of `length` on a slot of `size`, halved toward zero in integers.
double centring(std::uint32_t size, std::int32_t length) {
  // Widened to 64 bits so that an image larger than the slot gives a negative offset instead of
  // wrapping. Size 24 with length 17 gives 3; with length 27 it gives -1.
  return static_cast<double>((static_cast<std::int64_t>(size) - length) / 2);
}

// Selects the placeholder's font (bold sans-serif at `font_size`) and measures `letter`;
// nothing when measuring fails.
std::optional<cairo_text_extents_t> letter_extents(cairo_t* cr, const std::string& letter,
                                                   double font_size) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, font_size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, letter.c_str(), &extents);
  // A cairo context keeps its first error and ignores later calls, so one check covers the three
  // calls above.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return extents;
}

// Pixels in cairo's order in a new image of their own size, scaled down to the slot when larger:
// see prepare_pixmap_icon.
PreparedIcon fit_image(render::CairoSurface surface, std::uint32_t size) {
  const PixelRect pixels = surface_rect(surface.get());
  // One side over the slot is enough: 48x16 in a slot of 24 is scaled although its height fits.
  if (static_cast<std::uint32_t>(pixels.width) > size ||
      static_cast<std::uint32_t>(pixels.height) > size) {
    // Painted at its own size, a big pixmap would cover the bar around the slot.
    const SlotFit fit =
        fit_to_slot(static_cast<float>(pixels.width), static_cast<float>(pixels.height), size);
    render::CairoSurface scaled =
        new_image(static_cast<int>(fit.width), static_cast<int>(fit.height));
    if (!scaled) return {};
    // Cairo's rule for touching pixels directly: flush before, mark dirty after, or cairo may work
    // from stale contents.
    cairo_surface_flush(scaled.get());
    try {
      resize_lanczos3(pixels, surface_rect(scaled.get()));
    } catch (const Error& e) {
      spdlog::warn("Failed to scale icon: {}", e.what());
      return {};
    }
    cairo_surface_mark_dirty(scaled.get());
    // The source may go only now, since `pixels` points into it during the resize.
    surface = std::move(scaled);
  }
  return PreparedIcon::image(std::move(surface));
}

}  // namespace

PreparedIcon prepare_pixmap_icon(const PixmapView& argb, std::uint32_t size) {
  // Comes before the unsigned casts below, which would turn a negative side into a huge one.
  if (argb.width <= 0 || argb.height <= 0) return {};
  // Cannot overflow: two sides of at most 2^31 - 1, times 4, stay just below 2^64.
  const std::uint64_t needed = std::uint64_t{static_cast<std::uint32_t>(argb.width)} *
                               static_cast<std::uint32_t>(argb.height) * 4;
  // Keeps each subspan in the loop within the bytes given. Surplus bytes at the end are ignored.
  if (argb.bytes.size() < needed) return {};
  render::CairoSurface surface = new_image(argb.width, argb.height);
  if (!surface) return {};
  // Converted straight into the image: a large pixmap is copied once.
  const PixelRect pixels = surface_rect(surface.get());
  const std::size_t row_bytes = std::size_t{static_cast<std::uint32_t>(argb.width)} * 4;
  for (std::int32_t row = 0; row < argb.height; ++row) {
    argb_to_cairo_bgra(argb.bytes.subspan(static_cast<std::size_t>(row) * row_bytes, row_bytes),
                       pixels.data + std::ptrdiff_t{row} * pixels.stride);
  }
  cairo_surface_mark_dirty(surface.get());
  return fit_image(std::move(surface), size);
}

// The loaded bytes are copied unchanged, so they must already be premultiplied and in cairo's
// order, with rows packed at width * 4; a pixmap, by contrast, is converted on the way.
PreparedIcon prepare_icon_file(std::string_view name, const std::filesystem::path& path,
                               std::uint32_t size) {
  try {
    Image loaded = load_icon_file(path, size);
    render::CairoSurface surface = new_image(loaded.width, loaded.height);
    if (!surface) return {};
    const PixelRect pixels = surface_rect(surface.get());
    const std::size_t row_bytes = std::size_t{static_cast<std::uint32_t>(loaded.width)} * 4;
    for (std::int32_t row = 0; row < loaded.height; ++row) {
      std::memcpy(pixels.data + std::ptrdiff_t{row} * pixels.stride,
                  loaded.bytes.data() + static_cast<std::size_t>(row) * row_bytes, row_bytes);
    }
    cairo_surface_mark_dirty(surface.get());
    return fit_image(std::move(surface), size);
  } catch (const Error& e) {
    // A file refused for its size says so, that its author may tell it from a missing one.
    if (const std::string* refusal = size_refusal(e)) {
      spdlog::warn("Failed to load icon '{}': {}: {}", escaped(name), escaped(e.what()),
                   escaped(*refusal));
    } else {
      spdlog::warn("Failed to load icon '{}': {}", escaped(name), escaped(e.what()));
    }
  } catch (const std::exception& e) {
    // Other exceptions, such as a failed allocation, also cost only this icon.
    spdlog::warn("Failed to load icon '{}': {}", escaped(name), escaped(e.what()));
  }
  // Reached only after a caught exception; the try block returns by itself.
  return PreparedIcon::placeholder(name);
}

PreparedIcon missing_icon(std::string_view name) {
  spdlog::debug("Icon '{}' not found in themes", escaped(name));
  return PreparedIcon::placeholder(name);
}

PreparedIcon PreparedIcon::image(render::CairoSurface surface) {
  PreparedIcon icon;
  icon.image_ = std::move(surface);
  return icon;
}

// An empty text still sets the optional, to an empty string: that means a disc without a letter,
// while an unset optional means no disc at all.
PreparedIcon PreparedIcon::placeholder(std::string_view text) {
  PreparedIcon icon;
  icon.placeholder_letter_ = placeholder_letter(text);
  return icon;
}

PreparedIcon PreparedIcon::share() const {
  PreparedIcon icon;
  // Only the reference count goes up, so both icons read the same pixels, which must not be
  // written any more. `placed_` is not passed on: paint changes it without a lock, so each copy
  // makes its own.
  if (image_) icon.image_.reset(cairo_surface_reference(image_.get()));
  icon.placeholder_letter_ = placeholder_letter_;
  return icon;
}

void PreparedIcon::paint(cairo_t* cr, double x, double y, std::uint32_t size) const {
  if (!image_ && !placeholder_letter_) return;
  // floor rather than truncation keeps the fraction within [0, 1) for negative positions too:
  // -0.25 splits into -1 and 0.75.
  const double whole_x = std::floor(x);
  const double whole_y = std::floor(y);
  const double fraction_x = x - whole_x;
  const double fraction_y = y - whole_y;
  // The rendering depends on the slot size and the fractions alone: moving from x = 10.5 to 42.5
  // reuses it, moving to 10.25 makes a new one.
  if (!placed_ || placed_->size != size || placed_->fraction_x != fraction_x ||
      placed_->fraction_y != fraction_y) {
    placed_ = place(fraction_x, fraction_y, size);
  }
  // A failed rendering is remembered with its size and fractions, so the following frames draw
  // directly instead of trying again.
  if (!placed_->surface) {
    draw(cr, x, y, size);
    return;
  }
  cairo_save(cr);
  // Both offsets are whole numbers, so on an unscaled context the pixels line up with the target's
  // and need no resampling.
  cairo_set_source_surface(cr, placed_->surface.get(), whole_x + placed_->left,
                           whole_y + placed_->top);
  cairo_paint(cr);
  cairo_restore(cr);
}

PreparedIcon::Placed PreparedIcon::place(double fraction_x, double fraction_y,
                                         std::uint32_t size) const {
  // Every pixel the icon can touch, from the slot's corner: the image with one more pixel for the
  // fraction; the disc and the letter, which may be wider than the slot, with a margin for
  // anti-aliasing.
  double left = 0, top = 0, right = size, bottom = size;
  if (image_) {
    left = centring(size, cairo_image_surface_get_width(image_.get()));
    top = centring(size, cairo_image_surface_get_height(image_.get()));
    // Slot 24 with an image 17 wide: left is 3 and right 21. At a fraction of 0.5 the image covers
    // 3.5 to 20.5, which needs that extra pixel.
    right = left + cairo_image_surface_get_width(image_.get()) + 1;
    bottom = top + cairo_image_surface_get_height(image_.get()) + 1;
  } else if (const double half = size * 0.5; !placeholder_letter_->empty()) {
    // This one-pixel surface exists only to obtain a context for measuring text.
    const render::CairoSurface scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    const render::CairoContext measure(cairo_create(scratch.get()));
    if (const auto extents = letter_extents(measure.get(), *placeholder_letter_, half)) {
      // Slot 24 with text 30 wide: left is 12 - 15 - 2 = -5 and right 12 + 15 + 2 = 29, so the
      // image becomes 34 pixels wide.
      left = std::min(left, half - extents->width / 2) - 2;
      right = std::max(right, half + extents->width / 2) + 2;
      top = std::min(top, half - extents->height / 2) - 2;
      bottom = std::max(bottom, half + extents->height / 2) + 2;
    }
  }
  Placed placed{nullptr,
                size,
                fraction_x,
                fraction_y,
                static_cast<int>(std::floor(left)),
                static_cast<int>(std::floor(top))};
  const double width = std::ceil(right) - placed.left;
  const double height = std::ceil(bottom) - placed.top;
  // Tested on doubles, before the casts to int, which could not hold the extent of an enormous
  // slot. Returning without a surface makes paint draw directly.
  if (width > kMaxImageSide * 2 || height > kMaxImageSide * 2) return placed;
  render::CairoSurface surface(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return placed;
  const render::CairoContext cr(cairo_create(surface.get()));
  // Moves the leftmost pixel to the image's edge: with left 3 and fraction 0.5 the slot's corner
  // lies at -2.5, and the image, 3 further right, starts at 0.5.
  draw(cr.get(), fraction_x - placed.left, fraction_y - placed.top, size);
  // A rendering that broke off midway is not kept.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return placed;
  placed.surface = std::move(surface);
  return placed;
}

void PreparedIcon::draw(cairo_t* cr, double x, double y, std::uint32_t size) const {
  if (image_) {
    cairo_save(cr);
    cairo_translate(cr, x + centring(size, cairo_image_surface_get_width(image_.get())),
                    y + centring(size, cairo_image_surface_get_height(image_.get())));
    cairo_set_source_surface(cr, image_.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  } else if (placeholder_letter_) {
    const double half = size * 0.5;
    const double cx = x + half;
    const double cy = y + half;
    cairo_save(cr);
    // The disc's path starts empty: a current point left by earlier drawing (text leaves one)
    // would otherwise be joined to it.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, half - 2, 0, 2 * std::numbers::pi);
    cairo_set_source_rgba(cr, 0.3, 0.3, 0.3, 1.0);
    // The path is preserved because the outline strokes the same arc. In a slot of 24 the radius
    // is 10, and the stroke, one unit wide, reaches 10.5.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1.0);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    if (!placeholder_letter_->empty()) {
      cairo_set_source_rgba(cr, 1, 1, 1, 1);
      if (const auto extents = letter_extents(cr, *placeholder_letter_, half)) {
        // The bearings lead from the pen position to the ink's corner; subtracting them centres
        // the ink itself. With cx 12, width 8 and x_bearing 1 the pen starts at 7 and the ink
        // spans 8 to 16.
        cairo_move_to(cr, cx - extents->width / 2 - extents->x_bearing,
                      cy - extents->height / 2 - extents->y_bearing);
        cairo_show_text(cr, placeholder_letter_->c_str());
      }
    }
    // cairo_restore does not bring back the path, so it is emptied by hand, lest the caller's next
    // shape be joined to the text's end point.
    cairo_new_path(cr);
    cairo_restore(cr);
  }
}

std::string placeholder_letter(std::string_view text) {
  if (text.empty()) return {};
  // GLib's UTF-8 functions below expect valid input, so broken bytes are replaced first.
  const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
  const gchar* first = valid.c_str();
  // A length in bytes, as g_utf8_strup takes it: 2 for "ß".
  const auto length = g_utf8_next_char(first) - first;
  // Full case mapping ("ß" becomes "SS"), which a per-character upper-casing cannot give.
  const GCharPtr upper(g_utf8_strup(first, length));
  return upper ? std::string(upper.get()) : std::string();
}

// Does all the work on the calling thread, which is why IconCache comes here only for sources that
// takes_time turns down.
PreparedIcon prepare_sni_icon(std::string_view label, std::optional<std::string_view> icon_name,
                              std::optional<PixmapView> pixmap, std::uint32_t size,
                              const IconSearchPaths& paths) {
  const IconData icon = IconData::from_sni(icon_name, pixmap);
  if (const auto* argb = std::get_if<IconData::Pixmap>(&icon.value)) {
    // The view points into the local `icon`; the result has pixels of its own and does not depend
    // on it.
    return prepare_pixmap_icon(PixmapView{argb->width, argb->height, argb->bytes}, size);
  }
  if (const auto* name = std::get_if<IconData::Name>(&icon.value)) {
    const auto path = find_icon_file(name->name, size, paths);
    return path ? prepare_icon_file(name->name, *path, size) : missing_icon(name->name);
  }
  return PreparedIcon::placeholder(label);
}

}  // namespace vindle::modules::tray::icons
