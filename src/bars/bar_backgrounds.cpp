/*
 * Paints a bar's background and hands it to the bar's window on the X server. A solid background
 * is painted directly each time, while a gradient is painted once per size, kept, and copied from
 * then on, both into frames and into the pixmap made for a window. What each window was last given
 * is remembered, so an unchanged background sends no new request. The kept images depend on the
 * style but are looked up by size alone, so forget_style has to run before another style is
 * painted.
 */
#include "bars/bar_backgrounds.hpp"

#include "render/cairo.hpp"
#include "util/error.hpp"

namespace vindle::bars {
namespace {

void check_cairo(cairo_t* cr) {
  const auto status = cairo_status(cr);
  if (status != CAIRO_STATUS_SUCCESS) throw Error(cairo_status_to_string(status));
}

// Clears `cr` and fills it with the background of `style`, `size` wide and high.
void paint_whole(cairo_t* cr, BarBackgrounds::Size size, const FrameStyle& style) {
  // OVER would blend a translucent background with what is already there, so the old pixels are
  // cleared first.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  check_cairo(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  style.background.apply(cr, 0, 0, size.first, size.second);
  cairo_rectangle(cr, 0, 0, size.first, size.second);
  cairo_fill(cr);
  check_cairo(cr);
}

// The pixel (0xRRGGBB) a frame shows where nothing but a background without a gradient is
// painted: a colour with some transparency comes out darker, over black, as in the frames.
std::uint32_t uniform_pixel(const FrameStyle& style) {
  const render::CairoSurface pixel(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  {
    const render::CairoContext cr(cairo_create(pixel.get()));
    paint_whole(cr.get(), {1, 1}, style);
  }
  cairo_surface_flush(pixel.get());
  const auto* data = cairo_image_surface_get_data(pixel.get());
  if (data == nullptr) throw Error(cairo_status_to_string(cairo_surface_status(pixel.get())));
  // The pixel is premultiplied, with alpha in the top byte; the mask drops it, so white at half
  // opacity, 0x80808080, gives 0x808080.
  return *reinterpret_cast<const std::uint32_t*>(data) & 0xffffffu;
}

}  // namespace

void BarBackgrounds::paint(cairo_t* cr, Size size, const FrameStyle& style) {
  if (style.background.gradient_fill() == nullptr) {
    paint_whole(cr, size, style);
    return;
  }
  auto it = gradients_.find(size);
  if (it == gradients_.end()) {
    render::RenderSurface gradient = with_context("Failed to resize render surface", [&] {
      return render::RenderSurface(size.first, size.second);
    });
    paint_whole(gradient.context().get(), size, style);
    // Stored only once fully painted: an error before this leaves no half-made gradient for later
    // frames.
    it = gradients_.emplace(size, std::move(gradient)).first;
  }
  // SOURCE replaces the old pixels within the clip, alpha included; OVER is put back for what the
  // caller draws next.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, it->second.surface(), 0, 0);
  cairo_paint(cr);
  check_cairo(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

bool BarBackgrounds::give_to(const x11::Connection& connection, const x11::BarWindow& bar,
                             render::RenderSurface& surface, Size size, const FrameStyle& style,
                             bool embeds_icons) {
  auto& given = of_window_[bar.window()];
  if (style.background.gradient_fill() == nullptr) {
    const Given pixel{.pixmap = false, .value = uniform_pixel(style)};
    if (given != pixel) {
      bar.set_background_pixel(connection, pixel.value);
      // Recorded after the request, so if that throws, the next call tries again.
      given = pixel;
    }
    return false;
  }
  // Only the tray's icons show the background through: another bar does without the image.
  if (!embeds_icons) return false;
  bool made = false;
  auto it = pixmaps_.find(size);
  if (it == pixmaps_.end()) {
    {
      // The context has to be gone before the copy reads the surface's pixels.
      auto context = surface.context();
      paint(context.get(), size, style);
    }
    x11::Pixmap pixmap(connection, size.first, size.second);
    surface.copy_to_window(connection, pixmap.id(), bar.gc());
    it = pixmaps_.emplace(size, std::move(pixmap)).first;
    made = true;
  }
  const Given image{.pixmap = true, .value = it->second.id()};
  if (given != image) {
    bar.set_background(connection, it->second.id());
    given = image;
  }
  return made;
}

void BarBackgrounds::keep_sizes(const std::function<bool(Size)>& used) {
  std::erase_if(gradients_, [&](const auto& entry) { return !used(entry.first); });
  std::erase_if(pixmaps_, [&](const auto& entry) { return !used(entry.first); });
}

void BarBackgrounds::keep_windows(const std::function<bool(xcb_window_t)>& used) {
  std::erase_if(of_window_, [&](const auto& entry) { return !used(entry.first); });
}

}  // namespace vindle::bars
