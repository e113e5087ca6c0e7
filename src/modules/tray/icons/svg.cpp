// SVG icon files, rendered by librsvg at their slot size.

#include "modules/tray/icons/svg.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <span>
#include <string>

#include "render/cairo.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/glib_error.hpp"
#include "util/glib_handle.hpp"

namespace vindle::modules::tray::icons {
namespace {

using RsvgPtr = GObjectPtr<RsvgHandle>;

struct Document {
  RsvgPtr handle;
  double width = 0;
  double height = 0;
};

// Parsed from memory, without a base file, so the document cannot pull in other files.
Document parse(std::span<const std::uint8_t> file) {
  GErrorOut error;
  Document document{RsvgPtr(rsvg_handle_new_from_data(file.data(), file.size(), error.out()))};
  if (!document.handle) throw error.to_error();
  // The width and height in pixels; without them (or with percentages), the viewBox's size.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(document.handle.get(), &document.width,
                                                &document.height)) {
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(document.handle.get(), &has_width, &width, &has_height,
                                         &height, &has_viewbox, &viewbox);
    if (!has_viewbox) throw Error("the document has neither a size nor a viewBox");
    document.width = viewbox.width;
    document.height = viewbox.height;
  }
  const bool usable = std::isfinite(document.width) && std::isfinite(document.height) &&
                      document.width > 0 && document.height > 0;
  if (!usable) throw Error("the document has no usable size");
  return document;
}

// Draws the document scaled by `scale` from the top-left corner into `icon`.
void draw_document(const Document& document, float scale, Image& icon, const std::string& source) {
  // librsvg draws premultiplied pixels in cairo's own order: nothing to convert afterwards.
  render::CairoSurface surface(cairo_image_surface_create_for_data(
      icon.bytes.data(), CAIRO_FORMAT_ARGB32, icon.width, icon.height, icon.width * 4));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw Error("Failed to create pixmap for SVG");
  }
  render::CairoContext cr(cairo_create(surface.get()));
  cairo_scale(cr.get(), scale, scale);
  const RsvgRectangle viewport{0, 0, document.width, document.height};
  GErrorOut error;
  const bool rendered =
      rsvg_handle_render_document(document.handle.get(), cr.get(), &viewport, error.out());
  if (!rendered || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    const std::string context = "Failed to render SVG: " + source;
    if (error) throw error.to_error(context);
    throw Error(context, Error(cairo_status_to_string(cairo_status(cr.get()))));
  }
  cr.reset();
  cairo_surface_finish(surface.get());
}

}  // namespace

Image load_svg(const std::filesystem::path& path, std::uint32_t size) {
  const auto file = with_context("Failed to read SVG: " + path.string(),
                                 [&] { return read_icon_file(path, kMaxSvgFileBytes); });
  Image icon = render_svg(file, size, path.string());
  spdlog::debug("Loaded SVG icon: {}x{} from {}", icon.width, icon.height, escaped(path.string()));
  return icon;
}

Image render_svg(std::span<const std::uint8_t> file, std::uint32_t size,
                 const std::string& source) {
  const Document document =
      with_context("Failed to parse SVG: " + source, [&] { return parse(file); });

  const auto doc_width = static_cast<float>(document.width);
  const auto doc_height = static_cast<float>(document.height);
  const float scale = static_cast<float>(size) / std::max(doc_width, doc_height);
  const SlotFit fit = fit_to_slot(doc_width, doc_height, size);
  Image icon = with_context("Failed to create pixmap for SVG",
                            [&] { return blank_image(fit.width, fit.height); });

  // A zero slot leaves nothing to draw: the one pixel stays transparent.
  if (scale > 0.0f && std::isfinite(scale)) draw_document(document, scale, icon, source);
  return icon;
}

}  // namespace vindle::modules::tray::icons
