#pragma once

#include <cairo.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/cairo.hpp"

namespace vindle::x11 {
class Connection;
}  // namespace vindle::x11

namespace vindle::render {

// A run of whole pixel columns of a bar: from `first` to just before `end`.
struct Columns {
  std::uint16_t first = 0;
  std::uint16_t end = 0;

  bool operator==(const Columns&) const = default;
};

// The off-screen ARGB32 image one bar frame is drawn into before its pixels go to a bar window.
// Move-only; the image is released with it.
class RenderSurface {
 public:
  // The longest side cairo makes an image of.
  static constexpr std::uint16_t kMaxSide = 32767;

  // The tallest frame `width` pixels wide that can be drawn and put into a window: at most
  // kMaxSide, and no more rows than the X server takes in one request.
  static std::uint16_t max_height(const x11::Connection& connection, std::uint16_t width);

  // Throws Error "Failed to create ImageSurface" when cairo refuses the size.
  RenderSurface(std::uint16_t width, std::uint16_t height);

  RenderSurface(RenderSurface&&) noexcept = default;
  RenderSurface& operator=(RenderSurface&&) noexcept = default;

  // A new drawing context on the image. Release it before copy_to_window. Throws Error "Failed to
  // create Cairo context".
  CairoContext context();

  // Puts the whole image into `window` at (0, 0) with one PutImage (depth 24) and flushes the
  // connection. Throws Error "Failed to get surface data" while a context of the image is still
  // alive, an Error when the frame is larger than the server accepts in one request (nothing is
  // sent then), and the connection's error when it broke.
  // Returns the request's sequence number: events the server made before it are older.
  unsigned int copy_to_window(const x11::Connection& connection, xcb_window_t window,
                              xcb_gcontext_t gc);
  // Puts the image's columns [first, end) of each range into the same columns of `window`, with
  // one PutImage per range, and flushes; the ranges lie within the image. Returns the bytes of
  // pixels sent. Throws as copy_to_window.
  std::size_t copy_columns_to_window(const x11::Connection& connection, xcb_window_t window,
                                     xcb_gcontext_t gc, std::span<const Columns> ranges);

  cairo_surface_t* surface() const { return surface_.get(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  // The image's pixels, once every drawing reached them. Throws "Failed to get surface data"
  // while a drawing context is alive.
  const std::uint8_t* pixels_to_send();

  CairoSurface surface_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  // The rows of the columns being sent, one after the other as PutImage takes them.
  std::vector<std::uint8_t> columns_;
};

}  // namespace vindle::render
