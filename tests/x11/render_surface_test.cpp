/*
 * Draws frames with cairo into a RenderSurface, copies them into a mapped bar window and checks
 * what the server then shows. The fixture's own connection does the copying, and a second one, the
 * probe, reads the pixels back. Requests of two connections have no fixed order between them, so
 * each read first calls sync, which waits until the server has handled everything the first
 * connection sent. The last two tests work at the limit of what one request to the server can
 * hold.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/layout.hpp"
#include "render/surface.hpp"
#include "render/text.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "util/error.hpp"
#include "x11/connection.hpp"
#include "x11/window.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::render {
namespace {

constexpr std::uint32_t kWindowBackground = 0x1a1a1a;

class SurfaceCopyTest : public ::testing::Test {
 protected:
  // A mapped bar window of the size at the top-left of the screen.
  x11::BarWindow mapped_window(std::uint16_t width, std::uint16_t height) {
    auto bar = x11::BarWindow::with_geometry(connection_, 0, 0, width, height);
    bar.map(connection_);
    sync();
    return bar;
  }
  void sync() {
    connection_.flush();
    test::round_trip(connection_.raw());
  }
  std::uint32_t pixel(const x11::BarWindow& bar, int x, int y) {
    sync();
    return test::read_pixel(probe_.get(), bar.window(), static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y));
  }
  // Every pixel of the window's top-left width x height, as 0xRRGGBB, read with one GetImage.
  std::vector<std::uint32_t> window_pixels(const x11::BarWindow& bar, std::uint16_t width,
                                           std::uint16_t height) {
    sync();
    x11::Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(probe_.get(),
                            xcb_get_image(probe_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, bar.window(), 0,
                                          0, width, height, ~0u),
                            nullptr));
    // EXPECT, since ASSERT cannot be used in a function that returns a value. On failure the
    // caller gets zeros in the full size, so its indexing stays in range.
    EXPECT_TRUE(image);
    std::vector<std::uint32_t> pixels(std::size_t{width} * height);
    if (!image) return pixels;
    EXPECT_EQ(xcb_get_image_data_length(image.get()), static_cast<int>(pixels.size() * 4));
    std::memcpy(pixels.data(), xcb_get_image_data(image.get()), pixels.size() * 4);
    // The fourth byte carries no colour at depth 24, so it is cleared here and in surface_pixels
    // before the two are compared.
    for (auto& p : pixels) p &= 0xffffff;
    return pixels;
  }

  // Declared in this order because both connections need a running server; they are closed before
  // it stops, as members are destroyed in reverse.
  test::XvfbServer server_;
  x11::Connection connection_{server_.display()};
  x11::XcbConnectionPtr probe_ = server_.connect();
};

// The surface's pixels as the window shows them: the low three bytes of each word.
std::vector<std::uint32_t> surface_pixels(RenderSurface& surface) {
  // Cairo may still hold drawing back; the flush makes the memory read below current.
  cairo_surface_flush(surface.surface());
  // Rows start stride bytes apart, which may be more than width * 4.
  const int stride = cairo_image_surface_get_stride(surface.surface());
  const unsigned char* data = cairo_image_surface_get_data(surface.surface());
  std::vector<std::uint32_t> pixels;
  for (std::uint32_t y = 0; y < surface.height(); ++y) {
    for (std::uint32_t x = 0; x < surface.width(); ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word, data + y * stride + x * 4, 4);
      pixels.push_back(word & 0xffffff);
    }
  }
  return pixels;
}

TEST_F(SurfaceCopyTest, AFrameArrivesWholeInTheWindow) {
  auto bar = mapped_window(1920, 32);
  RenderSurface surface(1920, 32);
  TextRenderer text({"DejaVu Sans Mono:size=10"});
  {
    auto cr = surface.context();
    Background::solid(Color::from_hex("#336699")).apply(cr.get(), 0, 0, 1920, 32);
    cairo_paint(cr.get());
    BlockStyle style;
    style.foreground = Color::from_hex("#ffffff");
    style.background = Background::solid(Color::from_hex("#cc3300"));
    style.radius = 6;
    style.padding = Insets{8, 8, 0, 0};
    style.underline = LineStyle{Color::from_hex("#00ff00"), 2};
    Layout layout{{Block{style, "workspace 1"}}, {Block{style, "title"}}, {Block{style, "12:34"}}};
    for (const auto& block : layout.compute(text, cr.get(), Insets{8, 16, 0, 0}, 1920, 32)) {
      block.render(cr.get(), text);
    }
    // Translucent white: the window shows it premultiplied, darkened against black.
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    // Half of 255 is stored as 0x80 per channel. The SOURCE operator replaces the pixels; blending
    // would let the background show through in them.
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 0.5);
    cairo_rectangle(cr.get(), 1000, 0, 10, 32);
    cairo_fill(cr.get());
  }
  surface.copy_to_window(connection_, bar.window(), bar.gc());

  const auto shown = window_pixels(bar, 1920, 32);
  EXPECT_TRUE(shown == surface_pixels(surface));
  // The index is row * width + column: pixel (1, 5) is bare background, and (1005, 5) lies in the
  // strip from 1000 to 1009.
  EXPECT_EQ(shown[5 * 1920 + 1], 0x336699u);
  EXPECT_EQ(shown[5 * 1920 + 1005], 0x808080u);
  EXPECT_EQ(xcb_connection_has_error(connection_.raw()), 0);
}

TEST_F(SurfaceCopyTest, NarrowerSurfaceLeavesTheRestOfTheWindow) {
  auto bar = mapped_window(400, 30);
  // Shows that the window starts out in its background colour, without which the last two checks
  // would prove nothing.
  ASSERT_EQ(pixel(bar, 300, 10), kWindowBackground);
  RenderSurface surface(200, 30);
  {
    auto cr = surface.context();
    cairo_set_source_rgb(cr.get(), 1, 0, 0);
    cairo_paint(cr.get());
  }
  surface.copy_to_window(connection_, bar.window(), bar.gc());
  EXPECT_EQ(pixel(bar, 0, 0), 0xff0000u);
  EXPECT_EQ(pixel(bar, 199, 29), 0xff0000u);
  EXPECT_EQ(pixel(bar, 200, 0), kWindowBackground);
  EXPECT_EQ(pixel(bar, 399, 29), kWindowBackground);
}

TEST_F(SurfaceCopyTest, LiveContextRefusesTheCopyAndSendsNothing) {
  auto bar = mapped_window(100, 20);
  RenderSurface surface(100, 20);
  auto cr = surface.context();
  cairo_set_source_rgb(cr.get(), 0, 0, 1);
  cairo_paint(cr.get());
  try {
    surface.copy_to_window(connection_, bar.window(), bar.gc());
    FAIL() << "copied";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to get surface data");
  }
  // The read syncs first, so a copy that had been sent after all would show here.
  EXPECT_EQ(pixel(bar, 50, 10), kWindowBackground);

  cr.reset();
  surface.copy_to_window(connection_, bar.window(), bar.gc());
  EXPECT_EQ(pixel(bar, 50, 10), 0x0000ffu);
}

TEST_F(SurfaceCopyTest, FrameLargerThanTheServerAcceptsIsAnErrorAndTheConnectionLives) {
  // 32767 x 130 pixels are over 17 MB: more than Xvfb's largest request of about 16 MB.
  auto bar = mapped_window(100, 20);
  RenderSurface surface(32767, 130);
  try {
    surface.copy_to_window(connection_, bar.window(), bar.gc());
    FAIL() << "copied";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to put image");
  }
  // xcb shuts down a connection on which a request over the limit is sent, so the frame has to be
  // refused before that.
  EXPECT_EQ(xcb_connection_has_error(connection_.raw()), 0);
  EXPECT_EQ(pixel(bar, 50, 10), kWindowBackground);

  // Just under the limit still goes out in one request.
  const std::uint32_t max_bytes = xcb_get_maximum_request_length(connection_.raw()) * 4;
  // Of the limit, 24 bytes are kept for what is not pixels, and the division drops a partial row.
  // With a limit of 16,777,212 bytes, rows of 32767 * 4 = 131,068 bytes fit 128 times.
  const auto rows = static_cast<std::uint16_t>((max_bytes - 24) / (32767 * 4));
  EXPECT_EQ(RenderSurface::max_height(connection_, 32767), rows);
  RenderSurface largest(32767, rows);
  {
    auto cr = largest.context();
    cairo_set_source_rgb(cr.get(), 0, 1, 0);
    cairo_paint(cr.get());
  }
  largest.copy_to_window(connection_, bar.window(), bar.gc());
  // The window's last pixel; the server clips the rest of the frame.
  EXPECT_EQ(pixel(bar, 99, 19), 0x00ff00u);
  EXPECT_EQ(xcb_connection_has_error(connection_.raw()), 0);
}

// The tallest frame of a width: what one request of the server holds, and never more than cairo
// makes.
TEST_F(SurfaceCopyTest, MaxHeightIsWhatOneRequestHoldsUpToCairosLimit) {
  const std::uint64_t max_bytes =
      std::uint64_t{xcb_get_maximum_request_length(connection_.raw())} * 4;
  const auto rows = [&](std::uint64_t width) { return (max_bytes - 24) / (width * 4); };
  struct Case {
    std::uint16_t width;
    std::uint64_t height;
  };
  // Width 0 has a literal height because rows(0) would divide by zero. Width 1 would fit millions
  // of rows in a request and is capped at 32767.
  for (const Case& k : {Case{0, 32767}, Case{1, 32767}, Case{1920, rows(1920)},
                        Case{7680, rows(7680)}, Case{32767, rows(32767)}}) {
    EXPECT_EQ(RenderSurface::max_height(connection_, k.width), k.height) << k.width;
  }
  // A 1920-pixel bar may be about two thousand pixels high on this server.
  EXPECT_GT(rows(1920), 2000u);
  EXPECT_LT(rows(1920), 32767u);
}

}  // namespace
}  // namespace vindle::render
