#include "render/font_preload.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

namespace vindle::render {

FontPreload::FontPreload() {
  try {
    thread_ = std::thread([this] {
      // A font map of its own, handed over once the thread has ended: no Pango object is used
      // by two threads at once. Measuring a character loads the font configuration, the font
      // caches and the default font.
      GObjectPtr<PangoFontMap> map(pango_cairo_font_map_new());
      const GObjectPtr<PangoContext> context(pango_font_map_create_context(map.get()));
      const GObjectPtr<PangoLayout> layout(pango_layout_new(context.get()));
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
