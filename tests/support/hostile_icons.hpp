#pragma once

// Icon files an application could name to make the bar work hard: an SVG whose drawing never
// ends soon, and the largest image decoded.

#include <cairo.h>

#include <filesystem>
#include <string>

#include "render/cairo.hpp"

namespace vindle::test {

// An SVG of nested <use> references: each level uses the one below ten times, so drawing it asks
// for a billion rectangles; librsvg gives up after half a million of them, seconds later. 2 KB.
inline std::string nested_use_svg() {
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(width="16" height="16"><defs><rect id="l0" width="1" height="1" fill="#f00"/>)";
  for (int level = 1; level < 10; ++level) {
    svg += "<g id=\"l" + std::to_string(level) + "\">";
    for (int i = 0; i < 10; ++i) svg += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
    svg += "</g>";
  }
  return svg + R"(</defs><use xlink:href="#l9"/></svg>)";
}

// Writes a PNG of `side` x `side` pixels, a gradient from red to blue; false when cairo fails.
inline bool write_gradient_png(const std::filesystem::path& path, int side) {
  render::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
  render::CairoContext cr(cairo_create(surface.get()));
  render::CairoPattern gradient(cairo_pattern_create_linear(0, 0, side, side));
  cairo_pattern_add_color_stop_rgb(gradient.get(), 0, 1, 0, 0);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 1, 0, 0, 1);
  cairo_set_source(cr.get(), gradient.get());
  cairo_paint(cr.get());
  cr.reset();
  return cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace vindle::test
