#include "render/font_preload.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <system_error>

#include "render/surface.hpp"
#include "render/text.hpp"
#include "util/error.hpp"

namespace vindle::render {

FontPreload::FontPreload(std::vector<std::string> fonts) {
  try {
    thread_ = std::thread([this, fonts = std::move(fonts)] {
      // The thread's own default font map, handed over once the thread has ended: no Pango
      // object is used by two threads at once. A text measured on an image surface, as a frame
      // measures it, loads the font configuration, its caches and the fonts a frame asks for.
      GObjectPtr<PangoFontMap> map(
          PANGO_FONT_MAP(g_object_ref(pango_cairo_font_map_get_default())));
      try {
        RenderSurface surface(1, 1);
        const TextRenderer renderer(fonts);
        auto context = surface.context();
        renderer.measure_with_size(context.get(), "0", std::nullopt);
      } catch (const Error&) {
        return;  // the first frame loads what is missing
      }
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
