#include "render/font_preload.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

#include "render/cairo.hpp"
#include "render/text.hpp"

namespace vindle::render {

FontPreload::FontPreload(std::vector<std::string> fonts) {
  try {
    thread_ = std::thread([this, fonts = std::move(fonts)] {
      // The thread's own default font map, handed over once the thread has ended: no Pango
      // object is used by two threads at once. A text measured on an image surface, as a frame
      // measures it, loads the font configuration, its caches and the fonts a frame asks for.
      GObjectPtr<PangoFontMap> map(
          PANGO_FONT_MAP(g_object_ref(pango_cairo_font_map_get_default())));
      // Laid out here on a bare cairo surface, without a RenderSurface or a TextRenderer, which
      // log what they make: nothing is logged before the configuration is read, and these are
      // only the defaults, which the configuration may not use.
      const CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
      const CairoContext context(cairo_create(surface.get()));
      // Without them the first frame loads what is missing.
      if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return;
      const PangoLayoutPtr layout(pango_cairo_create_layout(context.get()));
      if (!fonts.empty()) {  // only the first font is drawn with
        const FontDescriptionPtr description(
            pango_font_description_from_string(convert_font_string(fonts.front()).c_str()));
        pango_layout_set_font_description(layout.get(), description.get());
      }
      pango_layout_set_text(layout.get(), "0", 1);
      int width = 0;
      int height = 0;
      pango_layout_get_pixel_size(layout.get(), &width, &height);
      map_ = std::move(map);
    });
  } catch (const std::system_error& e) {
    spdlog::debug("Fonts not loaded ahead: {}", e.what());
  }
}

FontPreload::~FontPreload() { join(); }

void FontPreload::join() {
  if (thread_.joinable()) thread_.join();
}

void FontPreload::install() {
  join();
  if (!map_) return;
  // The default map takes its own reference.
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map_.get()));
  map_.reset();
}

}  // namespace vindle::render
