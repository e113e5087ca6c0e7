/*
 * Checks how hex text becomes a Color, and how gradients and backgrounds become the source of a
 * cairo context. The parsing tests compare colours, or the kind and text of the ColorError thrown.
 * The drawing tests call apply with a rectangle, which sets the source but paints nothing. They
 * then either read the pattern back through cairo_get_source or call cairo_paint and sample the
 * canvas, so the order apply, paint, read matters.
 */
#include "render/color.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pixels.hpp"
#include "render/gradient.hpp"

namespace vindle::render {
namespace {

using testing::Canvas;

struct HexCase {
  std::string text;
  std::optional<Color> color;  // nothing: InvalidHex
  // Leading '#' characters are gone from it, so "###" fails with an empty text, while " #fff"
  // keeps its '#' because a space comes first.
  std::string failed_text;     // the text the error carries
};

TEST(ColorFromHex, AcceptsEveryFormAndRejectsTheRest) {
  // Three or four digits are doubled: in "#abc" the a becomes 0xaa, which is 170. A fourth digit
  // or pair is alpha, so "#ff00" is yellow with alpha 0; without one, alpha is 1. Case and the
  // number of leading '#' make no difference.
  const HexCase cases[] = {
      {"#abc", Color{170 / 255.0, 187 / 255.0, 204 / 255.0, 1.0}, ""},
      {"#ABC", Color{170 / 255.0, 187 / 255.0, 204 / 255.0, 1.0}, ""},
      {"#f80", Color{1.0, 136 / 255.0, 0.0, 1.0}, ""},
      {"#ff00", Color{1.0, 1.0, 0.0, 0.0}, ""},
      {"#12345678", Color{0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 0x78 / 255.0}, ""},
      {"#1a1A1a", Color{0x1a / 255.0, 0x1a / 255.0, 0x1a / 255.0, 1.0}, ""},
      {"ffffff", Color{1.0, 1.0, 1.0, 1.0}, ""},
      {"##ffffff", Color{1.0, 1.0, 1.0, 1.0}, ""},
      {"##fff", Color{1.0, 1.0, 1.0, 1.0}, ""},
      {"#00000080", Color{0.0, 0.0, 0.0, 128 / 255.0}, ""},
      {"#12345", std::nullopt, "12345"},
      {"", std::nullopt, ""},
      {"#", std::nullopt, ""},
      {"###", std::nullopt, ""},
      {"#ggg", std::nullopt, "ggg"},
      {"#12 456", std::nullopt, "12 456"},
      {"#a\xc3\xa9", std::nullopt, "a\xc3\xa9"},  // four bytes with a non-ASCII letter
      {"#+12345", std::nullopt, "+12345"},
      {"#1234567", std::nullopt, "1234567"},
      {" #fff", std::nullopt, " #fff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.color) {
      EXPECT_EQ(Color::from_hex(c.text), *c.color);
      continue;
    }
    try {
      Color::from_hex(c.text);
      // Reached when nothing was thrown; the failure is recorded and the loop goes on to the next
      // case.
      ADD_FAILURE() << "parsed";
    } catch (const ColorError& e) {
      EXPECT_EQ(e.kind(), ColorError::Kind::InvalidHex);
      EXPECT_EQ(e.text(), c.failed_text);
      EXPECT_EQ(std::string(e.what()), "invalid hex color format: " + c.failed_text);
    }
  }
}

TEST(ColorFromHex, FallbackOnlyWhenTheTextDoesNotParse) {
  // Red differs from the black that "#000" yields, so the second check would notice a fallback
  // used for valid text.
  const Color fallback{1.0, 0.0, 0.0, 1.0};
  EXPECT_EQ(Color::from_hex_or("#zzz", fallback), fallback);
  EXPECT_EQ(Color::from_hex_or("#000", fallback), (Color{0.0, 0.0, 0.0, 1.0}));
}

TEST(ColorError, CanBeWrappedInAContext) {
  try {
    with_context("Invalid background color: #xyz", [] { Color::from_hex("#xyz"); });
    FAIL();
  } catch (const Error& e) {
    // what() carries the context alone; full() appends the wrapped error's message after a colon.
    EXPECT_STREQ(e.what(), "Invalid background color: #xyz");
    EXPECT_EQ(e.full(), "Invalid background color: #xyz: invalid hex color format: xyz");
  }
}

const Color kRed{1.0, 0.0, 0.0, 1.0};
const Color kBlue{0.0, 0.0, 1.0, 1.0};

std::vector<ColorStop> red_to_blue() { return {{kRed, 0.0}, {kBlue, 1.0}}; }

struct LinearCase {
  LinearDirection direction;
  double x1, y1;  // expected end point; the start is (10, 20)
};

TEST(Gradient, LinearPointsFollowTheDirection) {
  // The rectangle starts at (10, 20) and measures 400 x 30, so its far corner is (410, 50).
  // Horizontal moves only x to that corner, Vertical only y, and Diagonal both.
  const LinearCase cases[] = {{LinearDirection::Horizontal, 410, 20},
                              {LinearDirection::Vertical, 10, 50},
                              {LinearDirection::Diagonal, 410, 50}};
  for (const auto& c : cases) {
    Canvas canvas(1, 1);
    Gradient(Gradient::Linear{c.direction, red_to_blue()}).apply(canvas.cr.get(), 10, 20, 400, 30);
    // The context owns this pattern and keeps it alive after the temporary Gradient is gone; the
    // test must not destroy it.
    cairo_pattern_t* source = cairo_get_source(canvas.cr.get());
    ASSERT_EQ(cairo_pattern_get_type(source), CAIRO_PATTERN_TYPE_LINEAR);
    double x0, y0, x1, y1;
    cairo_pattern_get_linear_points(source, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(y0, 20);
    EXPECT_EQ(x1, c.x1);
    EXPECT_EQ(y1, c.y1);
    int count = 0;
    cairo_pattern_get_color_stop_count(source, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(cairo_pattern_get_extend(source), CAIRO_EXTEND_PAD);
  }
}

TEST(Gradient, RadialIsCentredOnFractionsOfTheRectangle) {
  Canvas canvas(1, 1);
  // The centre is 0.5 x 400 = 200 and 0.5 x 30 = 15. The outer radius is a fraction of the shorter
  // side: 1.0 x 30 = 30.
  Gradient(Gradient::Radial{red_to_blue(), 0.5, 0.5, 1.0}).apply(canvas.cr.get(), 0, 0, 400, 30);
  cairo_pattern_t* source = cairo_get_source(canvas.cr.get());
  ASSERT_EQ(cairo_pattern_get_type(source), CAIRO_PATTERN_TYPE_RADIAL);
  double x0, y0, r0, x1, y1, r1;
  cairo_pattern_get_radial_circles(source, &x0, &y0, &r0, &x1, &y1, &r1);
  EXPECT_EQ(x0, 200);
  EXPECT_EQ(y0, 15);
  EXPECT_EQ(r0, 0);
  EXPECT_EQ(x1, 200);
  EXPECT_EQ(y1, 15);
  EXPECT_EQ(r1, 30);

  // Here the width is the shorter side, so the radius is 0.5 x 40 = 20. The origin is added to the
  // centre: x is 10 + 0.25 x 40 = 20, y is 10 + 1.0 x 80 = 90.
  Gradient(Gradient::Radial{red_to_blue(), 0.25, 1.0, 0.5}).apply(canvas.cr.get(), 10, 10, 40, 80);
  cairo_pattern_get_radial_circles(cairo_get_source(canvas.cr.get()), &x0, &y0, &r0, &x1, &y1, &r1);
  EXPECT_EQ(x1, 20);
  EXPECT_EQ(y1, 90);
  EXPECT_EQ(r1, 20);
}

TEST(Gradient, StopsKeepTheirOrderAndOffsets) {
  Canvas canvas(1, 1);
  // Sorted by offset these become red 0.2, blue 0.7, red 0.7. Blue was added before the second
  // red, so it must be at index 1 and red at index 2.
  const std::vector<ColorStop> stops{{kBlue, 0.7}, {kRed, 0.2}, {kRed, 0.7}};
  Gradient(Gradient::Linear{LinearDirection::Horizontal, stops})
      .apply(canvas.cr.get(), 0, 0, 10, 10);
  cairo_pattern_t* source = cairo_get_source(canvas.cr.get());
  int count = 0;
  cairo_pattern_get_color_stop_count(source, &count);
  ASSERT_EQ(count, 3);
  // cairo sorts by offset and keeps equal offsets in the order they were added.
  double offset, r, g, b, a;
  cairo_pattern_get_color_stop_rgba(source, 1, &offset, &r, &g, &b, &a);
  EXPECT_EQ(offset, 0.7);
  EXPECT_EQ(b, 1.0);
  cairo_pattern_get_color_stop_rgba(source, 2, &offset, &r, &g, &b, &a);
  EXPECT_EQ(r, 1.0);
}

// Pixels are sampled at their centres, so a colour at an exact point is off by a step or two.
void expect_rgb_near(const Canvas& canvas, int x, int y, int r, int g, int b, int tolerance) {
  SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
  EXPECT_EQ(canvas.alpha(x, y), 255u);
  EXPECT_NEAR(canvas.red(x, y), r, tolerance);
  EXPECT_NEAR(canvas.green(x, y), g, tolerance);
  EXPECT_NEAR(canvas.blue(x, y), b, tolerance);
}

TEST(Gradient, PaintsItsColoursAtKnownPoints) {
  Canvas canvas(400, 30);
  auto* cr = canvas.cr.get();
  Background::gradient(Gradient::Linear{LinearDirection::Horizontal, red_to_blue()})
      .apply(cr, 0, 0, 400, 30);
  cairo_paint(cr);
  expect_rgb_near(canvas, 0, 15, 255, 0, 0, 1);
  // The pixel's centre is at 200.5 of 400, just past half way, which gives about 127 red and 128
  // blue.
  expect_rgb_near(canvas, 200, 15, 128, 0, 128, 1);
  expect_rgb_near(canvas, 399, 15, 0, 0, 255, 1);

  Background::gradient(Gradient::Linear{LinearDirection::Vertical, red_to_blue()})
      .apply(cr, 0, 0, 400, 30);
  cairo_paint(cr);
  // With only 30 rows, the first row's centre is already 1/60 of the way, about 4 steps of 255;
  // hence the wider tolerance.
  expect_rgb_near(canvas, 200, 0, 255, 0, 0, 5);
  expect_rgb_near(canvas, 200, 29, 0, 0, 255, 5);

  // Diagonal: equal at the corners' ends, half way in the middle.
  Background::gradient(Gradient::Linear{LinearDirection::Diagonal, red_to_blue()})
      .apply(cr, 0, 0, 400, 30);
  cairo_paint(cr);
  expect_rgb_near(canvas, 0, 0, 255, 0, 0, 1);
  expect_rgb_near(canvas, 399, 29, 0, 0, 255, 1);

  // Radial, centre (200, 15), outer radius 0.5 x 30 = 15: red at the centre, half way 7.5 pixels
  // out, blue from 15 pixels on (cairo's default extend pads).
  Background::gradient(Gradient::Radial{red_to_blue(), 0.5, 0.5, 0.5}).apply(cr, 0, 0, 400, 30);
  cairo_paint(cr);
  // The pixel's centre lies 0.5 right of and below the gradient's centre, about 0.71 pixels away.
  // That is 0.047 of the radius 15, or 12 steps of 255.
  expect_rgb_near(canvas, 200, 15, 255, 0, 0, 12);
  expect_rgb_near(canvas, 207, 14, 128, 0, 128, 3);
  expect_rgb_near(canvas, 230, 15, 0, 0, 255, 0);
}

TEST(Gradient, WithoutStopsPaintsNothing) {
  Canvas canvas(10, 10);
  Gradient(Gradient::Linear{LinearDirection::Horizontal, {}}).apply(canvas.cr.get(), 0, 0, 10, 10);
  cairo_paint(canvas.cr.get());
  EXPECT_EQ(canvas.painted_in(0, 0, 10, 10), 0);
  // An error status would stick to the context and make cairo ignore later drawing.
  EXPECT_EQ(cairo_status(canvas.cr.get()), CAIRO_STATUS_SUCCESS);
}

TEST(Background, SolidSetsTheColourWithItsAlpha) {
  Canvas canvas(4, 4);
  Background::solid(Color{0.0, 1.0, 0.0, 0.5}).apply(canvas.cr.get(), 0, 0, 4, 4);
  cairo_paint(canvas.cr.get());
  // 0.5 x 255 = 127.5 is stored as 128.
  EXPECT_EQ(canvas.alpha(1, 1), 128u);
  EXPECT_EQ(canvas.green(1, 1), 128u);  // premultiplied
  EXPECT_EQ(canvas.red(1, 1), 0u);
}

TEST(Background, NoneLeavesThePreviousSource) {
  Canvas canvas(4, 4);
  cairo_set_source_rgba(canvas.cr.get(), 0.0, 0.0, 1.0, 1.0);
  cairo_pattern_t* before = cairo_get_source(canvas.cr.get());
  Background background;
  EXPECT_TRUE(background.is_none());
  background.apply(canvas.cr.get(), 0, 0, 4, 4);
  EXPECT_EQ(cairo_get_source(canvas.cr.get()), before);
}

}  // namespace
}  // namespace vindle::render
