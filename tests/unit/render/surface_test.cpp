/*
 * Checks the ARGB32 image a frame is drawn on: it starts cleared at the asked size, a refused size
 * throws, a zero width is accepted, and what a context paints can be read back from the same
 * image.
 */
#include "render/surface.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "util/error.hpp"
#include "util/log.hpp"

namespace vindle::render {
namespace {

TEST(RenderSurface, CreatesAClearedImageOfTheSize) {
  log::Capture capture;
  spdlog::set_level(spdlog::level::debug);
  RenderSurface surface(1920, 32);
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Created Cairo ImageSurface 1920x32"));
  EXPECT_EQ(surface.width(), 1920u);
  EXPECT_EQ(surface.height(), 32u);
  cairo_surface_t* image = surface.surface();
  EXPECT_EQ(cairo_image_surface_get_format(image), CAIRO_FORMAT_ARGB32);
  // One frame of the bar is 245,760 bytes.
  EXPECT_EQ(cairo_image_surface_get_stride(image) * cairo_image_surface_get_height(image), 245760);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // 997 is one more than a multiple of four, so successive samples move through all four bytes of
  // a pixel.
  for (int i = 0; i < 245760; i += 997) ASSERT_EQ(data[i], 0) << i;
}

TEST(RenderSurface, RefusedSizeIsAnError) {
  try {
    // One past 32767, the largest side cairo accepts for an image.
    RenderSurface surface(32768, 32);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to create ImageSurface");
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

TEST(RenderSurface, EmptyWidthIsAllowed) {
  RenderSurface surface(0, 32);
  auto cr = surface.context();
  cairo_paint(cr.get());
  EXPECT_EQ(cairo_status(cr.get()), CAIRO_STATUS_SUCCESS);
}

TEST(RenderSurface, ContextDrawsIntoTheImage) {
  RenderSurface surface(4, 4);
  {
    auto cr = surface.context();
    cairo_set_source_rgb(cr.get(), 0.2, 0.4, 0.6);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(surface.surface());
  std::uint32_t word = 0;
  std::memcpy(&word, cairo_image_surface_get_data(surface.surface()), sizeof word);
  // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, or 0x33, 0x66 and 0x99, below a full alpha byte.
  EXPECT_EQ(word, 0xff336699u);
}

}  // namespace
}  // namespace vindle::render
