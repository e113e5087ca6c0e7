#pragma once

// The choice of what to do with one bar window so that it ends on its monitor, made without an
// X server from what the daemon knows of the bar.
//
// Under a window manager a bar is a managed dock, and the window manager keeps a dock on the
// output it took it in on: a request to move it to another output is ignored or undone, and when
// an output goes it moves that output's docks to another one, where they stay. So a shown bar in
// a frame that must go to another output, or that the window manager shows outside its monitor,
// is withdrawn (unmapped) and, once the window manager has let it go, moved and mapped again, to
// be taken in where it now is. A bar nobody frames is moved in place.

#include <cstdint>
#include <optional>
#include <utility>

#include "x11/monitors.hpp"

namespace vindle::bars {

// A rectangle of the root window: a bar's geometry.
struct BarGeometry {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  bool operator==(const BarGeometry&) const = default;
};

// What the daemon knows of one bar window.
struct BarSituation {
  BarGeometry asked;  // the geometry last asked of the server
  // Where the window manager shows the bar's top-left corner, while it shows it in a frame.
  std::optional<std::pair<std::int16_t, std::int16_t>> shown;
  bool framed = false;     // a window manager holds it in a frame
  bool withdrawn = false;  // unmapped on its way to another output, not let go yet
  // Looked at once the window manager stopped moving the bars: not shown, though it should be (a
  // window manager that missed a withdrawal may hold it unmapped for good).
  bool lost = false;
};

enum class Placing {
  Leave,     // it is where it belongs
  Fit,       // moved and resized in place
  Withdraw,  // unmapped, then placed and mapped again once the window manager lets it go
  Wait,      // on its way already: placed where its monitor is when the window manager lets go
  Map,       // moved in place and mapped again
};

// What to do with `bar` so that it ends at the top-left corner of `monitor`, as wide as it and
// `height` high. `other_output`: `monitor` is another output than the one the bar was on;
// `visible`: the bars are shown (a hidden bar is never framed for long, and is moved in place).
Placing choose_placing(const BarSituation& bar, const x11::MonitorInfo& monitor,
                       std::uint16_t height, bool other_output, bool visible);

}  // namespace vindle::bars
