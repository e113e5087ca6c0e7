#pragma once

// Reading pixels of cairo image surfaces in drawing tests.

#include <cairo.h>

#include <cstdint>
#include <cstring>

#include "render/cairo.hpp"

namespace vindle::render::testing {

// A new ARGB32 image of the size, all transparent, and a context on it.
struct Canvas {
  Canvas(int width, int height)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
        cr(cairo_create(surface.get())) {}

  // The premultiplied ARGB word at (x, y).
  std::uint32_t pixel(int x, int y) const {
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::uint32_t word = 0;
    std::memcpy(&word, data + y * stride + x * 4, sizeof word);
    return word;
  }
  std::uint32_t alpha(int x, int y) const { return pixel(x, y) >> 24; }
  std::uint32_t red(int x, int y) const { return (pixel(x, y) >> 16) & 0xff; }
  std::uint32_t green(int x, int y) const { return (pixel(x, y) >> 8) & 0xff; }
  std::uint32_t blue(int x, int y) const { return pixel(x, y) & 0xff; }

  // Number of pixels with some alpha in the rectangle [x0, x1) x [y0, y1).
  int painted_in(int x0, int y0, int x1, int y1) const {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) count += alpha(x, y) != 0;
    }
    return count;
  }

  CairoSurface surface;
  CairoContext cr;
};

}  // namespace vindle::render::testing
