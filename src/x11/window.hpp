#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace vindle::x11 {

class Connection;

// Values of _NET_WM_STRUT (left, right, top, bottom) for a bar at the top of the screen: the
// strut reaches from the top of the screen to the bar's bottom edge.
std::array<std::uint32_t, 4> strut_values(std::int16_t x, std::int16_t y, std::uint16_t width,
                                          std::uint16_t height);
// Values of _NET_WM_STRUT_PARTIAL: the top strut over columns x to x + width - 1 (32-bit, so a
// negative x is written in two's complement).
std::array<std::uint32_t, 12> strut_partial_values(std::int16_t x, std::int16_t y,
                                                   std::uint16_t width, std::uint16_t height);
// Value of _NET_WM_WINDOW_OPACITY: the opacity limited to 0..1, scaled to 0..0xffffffff and
// truncated; not-a-number gives 0.
std::uint32_t opacity_value(double opacity);

// One bar's X window: an EWMH dock that is sticky and above, with a top strut, managed by the
// window manager like any other window (not override-redirect, so that the window manager
// reserves its space and keeps it above other windows); plus the graphics context that frames
// are put with. Position and size are the values last
// requested, not read back. Every request is sent unchecked and nothing here flushes: callers
// flush. Each operation throws the first failure to send or to allocate an id.
//
// Move-only. Destroying the object only logs: the window stays on the server until the connection
// closes or its owner calls destroy(), as it does for a bar it lets go while it runs.
class BarWindow {
 public:
  // A new, unmapped window on the root window of `connection`'s default screen.
  static BarWindow with_geometry(const Connection& connection, std::int16_t x, std::int16_t y,
                                 std::uint16_t width, std::uint16_t height);
  // Writes the window-manager properties (type, state, struts, names, class).
  static void set_window_properties(const Connection& connection, xcb_window_t window,
                                    std::int16_t x, std::int16_t y, std::uint16_t width,
                                    std::uint16_t height);

  BarWindow(BarWindow&& other) noexcept;
  BarWindow& operator=(BarWindow&& other) noexcept;
  BarWindow(const BarWindow&) = delete;
  BarWindow& operator=(const BarWindow&) = delete;
  ~BarWindow();

  // 1.0 is opaque; written always, also at full opacity.
  void set_opacity(const Connection& connection, double opacity) const;
  void map(const Connection& connection) const;
  void unmap(const Connection& connection) const;
  // Unmaps the window and tells the window manager so with the synthetic UnmapNotify on the root
  // window that the conventions for withdrawing a window ask for, so that it lets the window go.
  void withdraw(const Connection& connection) const;
  // Resizes and writes the properties again, so the struts follow.
  void resize(const Connection& connection, std::uint16_t width, std::uint16_t height);
  // Moves without touching the properties.
  void move_to(const Connection& connection, std::int16_t x, std::int16_t y);
  // The window's background becomes `pixmap` (what the server shows where nothing was drawn yet,
  // and what children with a parent-relative background, the tray's icons, show through), and
  // its children are cleared to it and told to draw again (Expose).
  void set_background(const Connection& connection, xcb_pixmap_t pixmap) const;
  // The same with one colour (0xRRGGBB): nothing to send but the pixel.
  void set_background_pixel(const Connection& connection, std::uint32_t pixel) const;
  // Frees the window with its graphics context and colormap on the server. Nothing else may be
  // asked of the object afterwards; it still logs its drop.
  void destroy(const Connection& connection);

  // Where the window is shown on the root window now, also inside a window manager's frame (one
  // round trip); nothing while it is not viewable, or when the server cannot tell.
  std::optional<std::pair<std::int16_t, std::int16_t>> shown_at(const Connection& connection) const;

  xcb_window_t window() const { return window_; }
  xcb_gcontext_t gc() const { return gc_; }
  std::int16_t x() const { return x_; }
  std::int16_t y() const { return y_; }
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }

 private:
  // Sets the window's background attribute (a pixmap or a pixel) and has its children show it.
  void change_background(const Connection& connection, std::uint32_t attribute,
                         std::uint32_t value) const;
  BarWindow(xcb_window_t window, xcb_gcontext_t gc, xcb_colormap_t colormap, std::int16_t x,
            std::int16_t y, std::uint16_t width, std::uint16_t height);

  xcb_window_t window_ = XCB_NONE;
  xcb_gcontext_t gc_ = XCB_NONE;
  xcb_colormap_t colormap_ = XCB_NONE;
  std::int16_t x_ = 0;
  std::int16_t y_ = 0;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  bool owned_ = false;  // false once moved from: the drop is logged once per window
};

}  // namespace vindle::x11
