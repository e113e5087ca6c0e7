#pragma once

// Where the daemon's bars are and what i3 leaves to the workspaces: the checks shared by the
// end-to-end tests that change monitors under a running daemon.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "daemon_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {

constexpr int kHeight = 32;  // the bar height of these tests

// One bar window on the server and where it is.
struct Bar {
  xcb_window_t window = 0;
  Geometry where;
};

inline void PrintTo(const Bar& b, std::ostream* os) {
  *os << "window " << b.window << ": " << b.where;
}

// The bars on screen (mapped), left to right.
inline std::vector<Bar> shown_bars(xcb_connection_t* c) {
  std::vector<Bar> shown;
  for (const auto w : bar_windows(c)) {
    try {
      if (window_state(c, w).map_state == XCB_MAP_STATE_VIEWABLE) {
        shown.push_back({w, geometry(c, w)});
      }
    } catch (const std::runtime_error&) {
      // A bar the daemon let go is destroyed: it may go between the listing and the look.
    }
  }
  std::sort(shown.begin(), shown.end(), [](const Bar& a, const Bar& b) {
    return std::tie(a.where.x, a.where.y) < std::tie(b.where.x, b.where.y);
  });
  return shown;
}

// Waits until the shown bars are where `expected` says and returns them.
inline std::vector<Bar> wait_for_bars(xcb_connection_t* c, const std::vector<Geometry>& expected) {
  std::vector<Bar> shown;
  const bool settled = wait_until([&] {
    shown = shown_bars(c);
    return std::equal(shown.begin(), shown.end(), expected.begin(), expected.end(),
                      [](const Bar& a, const Geometry& b) { return a.where == b; });
  });
  EXPECT_TRUE(settled) << ::testing::PrintToString(shown);
  return shown;
}

// A bar of the configured height at the top of a monitor at (x, y), `width` wide.
inline Geometry top_bar(int x, int y, int width) { return {x, y, width, kHeight}; }

// The struts of a bar at (x, y), `width` wide: the top edge reserved down to its bottom, over
// its own columns. A window manager may place the bar before the daemon has handled the change
// that moved it: wait for the daemon to write them.
inline void expect_struts(xcb_connection_t* c, xcb_window_t w, int x, int y, int width) {
  const auto bottom = static_cast<std::uint32_t>(y + kHeight);
  const std::vector<std::uint32_t> strut{0, 0, bottom, 0};
  const std::vector<std::uint32_t> partial{0,
                                           0,
                                           bottom,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           static_cast<std::uint32_t>(x),
                                           static_cast<std::uint32_t>(x + width - 1),
                                           0,
                                           0};
  wait_until([&] {
    return property32(c, w, "_NET_WM_STRUT") == strut &&
           property32(c, w, "_NET_WM_STRUT_PARTIAL") == partial;
  });
  EXPECT_EQ(property32(c, w, "_NET_WM_STRUT"), strut);
  EXPECT_EQ(property32(c, w, "_NET_WM_STRUT_PARTIAL"), partial);
}

// True while `w` exists on the server.
inline bool window_exists(xcb_connection_t* c, xcb_window_t w) {
  x11::Reply<xcb_get_geometry_reply_t> reply(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
  return static_cast<bool>(reply);
}

// True when the bar's pixels are not all one colour: a frame with a block was drawn into it.
inline bool shows_a_block(xcb_connection_t* c, xcb_window_t w, int width) {
  std::vector<std::uint32_t> pixels;
  try {
    pixels = read_pixels(c, w, 0, 0, static_cast<std::uint16_t>(width), kHeight);
  } catch (const std::runtime_error&) {
    return false;  // not shown (yet): a window manager maps it in its own time
  }
  return std::count(pixels.begin(), pixels.end(), pixels.front()) !=
         static_cast<std::ptrdiff_t>(pixels.size());
}

// The rectangles i3 leaves to the windows of the workspaces shown, as (output, rectangle) pairs
// sorted by output. (i3 lays out only the workspaces it shows; the others keep an old rectangle.)
inline std::vector<std::pair<std::string, Geometry>> workspace_rects(const I3Process& i3) {
  std::vector<std::pair<std::string, Geometry>> rects;
  for (const auto& w : i3_workspaces(i3)) {
    if (w.visible) rects.emplace_back(w.output, w.rect);
  }
  const auto key = [](const std::pair<std::string, Geometry>& r) {
    return std::tie(r.first, r.second.x, r.second.y, r.second.width, r.second.height);
  };
  std::sort(rects.begin(), rects.end(),
            [&](const auto& a, const auto& b) { return key(a) < key(b); });
  rects.erase(std::unique(rects.begin(), rects.end()), rects.end());
  return rects;
}

// Where the bars should be for `monitors` (left to right, then top to bottom), and the
// rectangles i3 should leave to their workspaces (by output).
struct MonitorLayout {
  std::vector<Geometry> bars;
  std::vector<std::pair<std::string, Geometry>> reserved;
};
inline MonitorLayout layout_for(const std::vector<XorgDummyServer::Placed>& monitors) {
  MonitorLayout layout;
  for (const auto& m : monitors) {
    layout.bars.push_back(top_bar(m.x, m.y, m.width));
    layout.reserved.push_back({m.output, {m.x, m.y + kHeight, m.width, m.height - kHeight}});
  }
  std::sort(layout.bars.begin(), layout.bars.end(), [](const Geometry& a, const Geometry& b) {
    return std::tie(a.x, a.y) < std::tie(b.x, b.y);
  });
  std::sort(layout.reserved.begin(), layout.reserved.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return layout;
}

// Whether the shown `bars` are where `expected` says.
inline bool bars_at(const std::vector<Bar>& bars, const std::vector<Geometry>& expected) {
  return std::equal(bars.begin(), bars.end(), expected.begin(), expected.end(),
                    [](const Bar& a, const Geometry& b) { return a.where == b; });
}

// A daemon on Xorg with the dummy driver (DUMMY0 1920x1080 at the origin), a bar with a clock.
class DaemonHotplug : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XorgDummyServer::available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
    x.emplace();
    c = x->connect();
    d.emplace(x->display());
    d->write_lua(quiet_bar(R"(modules_center = { "datetime" })"));
  }

  void start() {
    d->start();
    ASSERT_TRUE(d->wait_for_line(kFirstFrame)) << d->dump();
  }

  // Changes the monitors with `change` and waits for the daemon to follow the change.
  template <class Change>
  void change_monitors(Change change) {
    const auto handled = d->count("Monitor change handled successfully");
    change();
    ASSERT_TRUE(d->wait_for_count("Monitor change handled successfully", handled + 1)) << d->dump();
  }
  // A press at each end of the bar at `where` reaches the block there, so the bar was laid out for
  // its own width (the bar's right padding is 16 pixels). For bars with the clock first on the
  // left and the memory last on the right.
  void expect_presses_reach_both_ends(const Geometry& where) {
    const int py = where.y + 10;
    for (const auto& [px, module] :
         {std::pair{where.x + 10, "datetime"}, std::pair{where.x + where.width - 24, "memory"}}) {
      const auto line =
          fmt::format("Click hit module '{}' block 0 at root ({}, {})", module, px, py);
      const auto before = d->count(line);
      click(*x, px, py, 1);
      EXPECT_TRUE(d->wait_for_count(line, before + 1)) << "a press on the bar at " << where << "\n"
                                                       << d->dump();
    }
  }

  void TearDown() override {
    if (d) {
      EXPECT_EQ(d->count("Daemon error"), 0u) << d->dump();
    }
  }

  std::optional<XorgDummyServer> x;
  x11::XcbConnectionPtr c;
  std::optional<DaemonProcess> d;
};

// Under i3, every arrangement of monitors ends with one bar per monitor, at its top-left corner
// and as wide as it, i3 keeping the bar's height free on every monitor, and presses on every bar
// reaching its modules. i3 keeps a dock on the output it took it in on: a bar whose monitor is now
// another output must be taken in again there.
class DaemonUnderI3Hotplug : public DaemonHotplug {
 protected:
  using Placed = XorgDummyServer::Placed;

  void SetUp() override {
    DaemonHotplug::SetUp();
    if (!x) return;
    d->write_lua(quiet_bar(R"(modules_left = { "datetime" }, modules_right = { "memory" })"));
    i3.emplace(x->display(), dir.path());
    start();
  }

  void arrange(const std::vector<Placed>& monitors, const std::vector<std::string>& off = {}) {
    change_monitors([&] { x->arrange(monitors, off); });
    expect_bars_on(monitors);
  }

  // After `monitors` were arranged: the bars, i3's workspaces and the presses follow them.
  void expect_bars_on(const std::vector<Placed>& monitors) {
    const auto [expected, rects] = layout_for(monitors);
    // Every bar where it belongs, with a frame in it. (Right after a change i3 may show the bars
    // where they were, moved along with their outputs, until the daemon has placed them.)
    std::vector<Bar> bars;
    EXPECT_TRUE(wait_until([&] {
      bars = shown_bars(c.get());
      return bars_at(bars, expected) && std::all_of(bars.begin(), bars.end(), [&](const Bar& b) {
               return shows_a_block(c.get(), b.window, b.where.width);
             });
    })) << ::testing::PrintToString(bars)
        << "\n"
        << d->dump() << i3->log();
    std::vector<std::pair<std::string, Geometry>> now;
    EXPECT_TRUE(wait_until([&] {
      now = workspace_rects(*i3);
      return now == rects;
    })) << ::testing::PrintToString(now)
        << "\n"
        << d->dump() << i3->log();
    for (const auto& bar : bars) expect_presses_reach_both_ends(bar.where);
  }

  // The first bar's window, which the tray embeds its icons into, is the one of start-up.
  void expect_first_window_kept(const std::vector<Placed>& monitors) {
    const auto leftmost =
        std::min_element(monitors.begin(), monitors.end(),
                         [](const Placed& a, const Placed& b) { return a.x < b.x; });
    const auto shown = shown_bars(c.get());
    const auto it = std::find_if(shown.begin(), shown.end(), [&](const Bar& b) {
      return b.where == top_bar(leftmost->x, leftmost->y, leftmost->width);
    });
    ASSERT_NE(it, shown.end());
    EXPECT_EQ(it->window, first_window);
  }

  TempDir dir;
  std::optional<I3Process> i3;
  xcb_window_t first_window = 0;
};

}  // namespace vindle::test
