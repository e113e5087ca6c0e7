#pragma once

// The bar background of one frame style at each bar size: painted into frames, and given to the
// bar windows as their own background on the server.

#include <cairo.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "bars/frame.hpp"
#include "render/surface.hpp"
#include "x11/pixmap.hpp"
#include "x11/window.hpp"

namespace vindle::bars {

class BarBackgrounds {
 public:
  using Size = std::pair<std::uint16_t, std::uint16_t>;  // width, height

  // Paints the background of `style` over the columns of `cr`'s clip, `size` wide and high. A
  // gradient is copied from a bar-wide painting of it kept per size: painted only over some
  // columns it could come out a shade different from the same columns of a whole frame. Throws
  // a cairo status, or "Failed to resize render surface".
  void paint(cairo_t* cr, Size size, const FrameStyle& style);

  // Gives `bar` the background of `style` at `size` as its window background: what the server
  // shows where nothing was drawn yet, and what the tray's icons (whose background is their
  // parent's) show through their transparent parts. No background or a solid one is one pixel,
  // given to every bar. A gradient is an image of the bar's size, given only to the bar that
  // embeds the tray's icons (`embeds_icons`): the first of a size is painted into `surface` and
  // sent to the server; true when `surface` was used so. Throws as paint and the copy.
  bool give_to(const x11::Connection& connection, const x11::BarWindow& bar,
               render::RenderSurface& surface, Size size, const FrameStyle& style,
               bool embeds_icons);

  // Another style: every size is painted anew.
  void forget_style() {
    gradients_.clear();
    pixmaps_.clear();
  }
  // Drops what is kept for the sizes, and the windows, `used` no longer accepts.
  void keep_sizes(const std::function<bool(Size)>& used);
  void keep_windows(const std::function<bool(xcb_window_t)>& used);

 private:
  std::map<Size, render::RenderSurface> gradients_;
  std::map<Size, x11::Pixmap> pixmaps_;
  // What each window was given: a pixmap, or one pixel.
  struct Given {
    bool pixmap = false;
    std::uint32_t value = 0;
    bool operator==(const Given&) const = default;
  };
  std::map<xcb_window_t, Given> of_window_;
};

}  // namespace vindle::bars
