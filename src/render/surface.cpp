#include "render/surface.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "util/error.hpp"
#include "x11/connection.hpp"
#include "x11/xcb_error.hpp"

namespace vindle::render {

namespace {

Error cairo_error(const char* context, cairo_status_t status) {
  return Error(context, Error(cairo_status_to_string(status)));
}

// A PutImage request is its 24-byte header followed by the pixel data.
constexpr std::uint64_t kPutImageHeader = 24;

// Size of a PutImage request in 4-byte units as the connection counts it against the server's
// maximum.
std::uint64_t put_image_units(std::uint64_t data_bytes) {
  return (kPutImageHeader + data_bytes + 3) / 4;
}

// The largest request the server takes, in bytes.
std::uint64_t max_request_bytes(xcb_connection_t* conn) {
  return std::uint64_t{xcb_get_maximum_request_length(conn)} * 4;
}

}  // namespace

std::uint16_t RenderSurface::max_height(const x11::Connection& connection, std::uint16_t width) {
  // ARGB32 rows are exactly four bytes per pixel.
  const std::uint64_t row_bytes = std::uint64_t{4} * width;
  if (row_bytes == 0) return kMaxSide;
  const std::uint64_t limit = max_request_bytes(connection.raw());
  const std::uint64_t rows = limit > kPutImageHeader ? (limit - kPutImageHeader) / row_bytes : 0;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(rows, kMaxSide));
}

RenderSurface::RenderSurface(std::uint16_t width, std::uint16_t height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      width_(width),
      height_(height) {
  if (auto status = cairo_surface_status(surface_.get()); status != CAIRO_STATUS_SUCCESS) {
    throw cairo_error("Failed to create ImageSurface", status);
  }
  spdlog::debug("Created Cairo ImageSurface {}x{}", width, height);
}

CairoContext RenderSurface::context() {
  CairoContext cr(cairo_create(surface_.get()));
  if (auto status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    throw cairo_error("Failed to create Cairo context", status);
  }
  return cr;
}

const std::uint8_t* RenderSurface::pixels_to_send() {
  cairo_surface_flush(surface_.get());
  // The pixels are read while no one else may draw into them: a drawing context still alive holds
  // references of its own to the surface.
  if (cairo_surface_get_reference_count(surface_.get()) != 1) {
    throw Error("Failed to get surface data",
                Error("the surface is still used by a drawing context"));
  }
  return cairo_image_surface_get_data(surface_.get());
}

unsigned int RenderSurface::copy_to_window(const x11::Connection& connection, xcb_window_t window,
                                           xcb_gcontext_t gc) {
  xcb_connection_t* conn = connection.raw();
  const std::uint8_t* data = pixels_to_send();
  const auto stride = static_cast<std::uint64_t>(cairo_image_surface_get_stride(surface_.get()));
  const std::uint64_t bytes = stride * height_;
  // A request longer than the server accepts would make the connection shut itself down; refuse
  // the frame instead, so the connection stays usable.
  const std::uint64_t limit = max_request_bytes(conn);
  if (put_image_units(bytes) * 4 > limit) {
    throw Error("Failed to put image",
                Error(fmt::format("a frame of {}x{} needs {} bytes, more than the server's "
                                  "maximum request of {} bytes",
                                  width_, height_, put_image_units(bytes) * 4, limit)));
  }
  const auto put = xcb_put_image(
      conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(width_),
      static_cast<std::uint16_t>(height_), 0, 0, 0, 24, static_cast<std::uint32_t>(bytes), data);
  x11::check_connection(conn);
  connection.flush();
  return put.sequence;
}

std::size_t RenderSurface::copy_columns_to_window(const x11::Connection& connection,
                                                  xcb_window_t window, xcb_gcontext_t gc,
                                                  std::span<const Columns> ranges) {
  xcb_connection_t* conn = connection.raw();
  const std::uint8_t* data = pixels_to_send();
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_.get()));
  const std::uint64_t limit = max_request_bytes(conn);
  std::size_t sent = 0;
  for (const auto& range : ranges) {
    if (range.end <= range.first || range.end > width_) continue;
    // ARGB32 rows are four bytes per pixel, so a run of columns needs no padding.
    const std::size_t row = std::size_t{4} * (range.end - range.first);
    const std::size_t bytes = row * height_;
    if (put_image_units(bytes) * 4 > limit) {
      throw Error(
          "Failed to put image",
          Error(fmt::format("{} columns of {} rows need {} bytes, more than the server's "
                            "maximum request of {} bytes",
                            range.end - range.first, height_, put_image_units(bytes) * 4, limit)));
    }
    columns_.resize(bytes);
    for (std::size_t y = 0; y < height_; ++y) {
      std::memcpy(columns_.data() + y * row, data + y * stride + std::size_t{4} * range.first, row);
    }
    // Sent or copied into the connection's buffer before it returns: the rows can be reused.
    xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc,
                  static_cast<std::uint16_t>(range.end - range.first),
                  static_cast<std::uint16_t>(height_), static_cast<std::int16_t>(range.first), 0, 0,
                  24, static_cast<std::uint32_t>(bytes), columns_.data());
    sent += bytes;
  }
  x11::check_connection(conn);
  connection.flush();
  return sent;
}

}  // namespace vindle::render
