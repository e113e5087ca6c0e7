#pragma once

// The bar windows, one per monitor, and where the window manager shows them.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bars/bar_placement.hpp"
#include "x11/monitors.hpp"
#include "x11/window.hpp"

namespace vindle::x11 {
class Connection;
}  // namespace vindle::x11

namespace vindle::bars {

// The daemon's bar windows in monitor order, each at the top-left corner of its monitor and as
// wide as it. The first one embeds the tray's icons: it is kept for the daemon's whole life and
// follows the first monitor. Main thread only.
//
// What each bar needs to get onto its monitor is choose_placing's choice (bar_placement.hpp): a
// move in place, or, for a shown bar a window manager holds in a frame, a withdrawal and a new
// map once the window manager has let it go. A window manager may still follow an older layout
// of the monitors when it takes a bar in (a burst of changes reaches it in its own order), so the
// daemon checks where it shows the bars once it has placed them, and places again those it shows
// outside their monitors.
class BarWindows {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a window manager may take to let a withdrawn bar go before it is placed all the same.
  static constexpr auto kWithdrawTimeout = std::chrono::seconds(1);

  // One unmapped bar per monitor (logged), with the configured height and opacity. Throws "Failed
  // to create bar for monitor {}" or the opacity's error.
  BarWindows(const x11::Connection& connection, const std::vector<x11::MonitorInfo>& monitors,
             std::uint16_t height, double opacity);

  const std::vector<x11::BarWindow>& all() const { return windows_; }
  bool contains(xcb_window_t window) const;
  // The first bar's window, XCB_NONE without bars.
  xcb_window_t first() const;
  // The width of the widest bar, 0 without bars.
  std::uint16_t widest() const;
  // The configured height the bars have, or get once placed.
  std::uint16_t height() const { return height_; }

  // Show and hide. A bar on its way to another output is mapped once it is there.
  void map_all(const x11::Connection& connection) const;
  void unmap_all(const x11::Connection& connection) const;
  // A new height: every bar keeps its width (a bar on its way gets it when it is placed).
  void set_height(const x11::Connection& connection, std::uint16_t height);

  // Follows a new monitor list (never empty). The same number of monitors: each bar goes onto its
  // monitor. Another number: the first bar is kept and goes onto the first monitor; the other bars
  // are unmapped and destroyed, and new ones made for the other monitors (mapped when `visible`).
  // Returns whether any window was moved, resized, made or let go: those need a whole frame.
  // Throws a move's or resize's error; a new bar that cannot be made is only logged.
  bool follow_monitors(const x11::Connection& connection,
                       const std::vector<x11::MonitorInfo>& monitors, std::uint16_t height,
                       double opacity, bool visible);

  // A bar window got a new parent (a window manager's frame, or the root window again). True when
  // that let a withdrawn bar be placed on its new monitor (mapped again when `visible`).
  bool reparented(const x11::Connection& connection, xcb_window_t window, xcb_window_t parent,
                  bool visible);
  // Places the withdrawn bars whose window manager has not let them go within kWithdrawTimeout.
  // True when it placed any.
  bool place_overdue(const x11::Connection& connection, bool visible, Clock::time_point now);
  // A bar made or mapped again while following the monitors is drawn once the server has shown it:
  // a frame sent before would be lost under a window manager, which maps it in its own time, and
  // the server asks for one (Expose) when it shows it.
  bool drawable(xcb_window_t window) const { return !placements_.at(window).unseen; }
  // The server showed (exposed) bar `window`.
  void exposed(xcb_window_t window);

  // Whether `window` is a bar or the frame a window manager holds one in: its moves may take a
  // bar off its monitor.
  bool holds_bar(xcb_window_t window) const;
  // Looks where each bar is shown while the bars are, and places again those shown outside their
  // monitors or not at all (withdrawn and mapped again, or only mapped again without a frame), up
  // to kMaxCorrections times per bar after each change of monitors. Call it once the window
  // manager is done moving the bars: a bar it is still taking in is not shown anywhere yet.
  // Returns whether a window was moved or resized.
  bool correct(const x11::Connection& connection, bool visible);
  static constexpr int kMaxCorrections = 3;

 private:
  // Where a bar is and what holds it.
  struct Placement {
    x11::MonitorInfo monitor;  // the monitor it is on, or goes to
    // The window manager's frame it is held in; XCB_NONE on the root window.
    xcb_window_t frame = XCB_NONE;
    // Withdrawn on its way to another output, until the window manager let it go or `deadline`.
    bool withdrawn = false;
    Clock::time_point deadline{};
    int corrections = 0;  // placed again since the monitors last changed
    bool unseen = false;  // made or withdrawn, and not shown by the server since
  };

  // Puts bar `index` onto `monitor` as choose_placing says from what the daemon knows of it;
  // `other_output`: the monitor is another output than the bar's. True when its window was moved
  // or resized.
  bool place(const x11::Connection& connection, std::size_t index, const x11::MonitorInfo& monitor,
             bool other_output, bool visible);
  // What the daemon knows of bar `index` without asking the server.
  BarSituation situation(std::size_t index) const;
  // Unmaps a shown bar held by a window manager, to be placed once it let the bar go.
  void withdraw(const x11::Connection& connection, const x11::BarWindow& bar, Placement& placement);
  // Moves and resizes a withdrawn bar onto its monitor and maps it when `visible`.
  void finish_withdrawal(const x11::Connection& connection, x11::BarWindow& bar,
                         Placement& placement, bool visible);
  x11::BarWindow& bar_of(xcb_window_t window);
  // Unmaps and destroys every bar from `index` on.
  void let_go_from(const x11::Connection& connection, std::size_t index);

  std::vector<x11::BarWindow> windows_;
  std::map<xcb_window_t, Placement> placements_;
  std::uint16_t height_ = 0;
  xcb_window_t root_ = XCB_NONE;
};

}  // namespace vindle::bars
