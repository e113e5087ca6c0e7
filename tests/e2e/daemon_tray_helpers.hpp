#pragma once

// Configurations and checks shared by the end-to-end tests of the daemon's system tray.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "daemon_helpers.hpp"
#include "support/tray_clients.hpp"

namespace vindle::test {

constexpr std::uint32_t kTrayBarColor = 0x203040;
constexpr int kTrayBarHeight = 32;
// With the default tray settings (icons of 18 pixels, 8 apart, 4 of padding) and bar padding (8
// on the left), the tray block first in the left group puts its slots at x 12, 38, 64, ... and
// centres them in the bar's height; each icon is centred in its slot at its own size.
constexpr int kIconSize = 18;
constexpr int kFirstSlot = 12;
constexpr int kSlotStep = 26;

// A bar with the tray first on the left and a clock after it whose text never changes: no tick
// asks for a frame, and every change of the tray block's width moves the clock. The tray block
// holds three spaces per icon: only with a font as small as this one is it exactly as wide as
// its icons need. `more` adds fields of the bar, `tray` gives the tray record (Lua syntax).
inline std::string tray_bar(std::string_view more = {}, std::string_view tray = {}) {
  std::string fields = R"(fonts = { "DejaVu Sans Mono:size=6" }, background = "#203040", )"
                       R"(modules_left = { "tray", "datetime" }, )"
                       R"(modules = { datetime = { format = "clock", format_alt = "clock" })";
  if (!tray.empty()) fields += ", tray = " + std::string(tray);
  fields += " }";
  if (!more.empty()) fields += ", " + std::string(more);
  return quiet_bar(fields);
}

// The rightmost column of `bar` holding anything but the background, or -1: the clock's right
// edge, since the tray's icons all lie left of the clock.
inline int right_edge(xcb_connection_t* c, xcb_window_t bar, int width = 1920,
                      int height = kTrayBarHeight) {
  const auto pixels = read_pixels(c, bar, 0, 0, static_cast<std::uint16_t>(width),
                                  static_cast<std::uint16_t>(height));
  if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return -1;
  }
  for (int x = width - 1; x >= 0; --x) {
    for (int y = 0; y < height; ++y) {
      if (pixels[static_cast<std::size_t>(y * width + x)] != kTrayBarColor) return x;
    }
  }
  return -1;
}

// Waits for a frame in `bar` (the window's pixels are undefined until one is copied there) and
// returns the clock's right edge then, or -1.
inline int drawn_right_edge(xcb_connection_t* c, xcb_window_t bar) {
  int edge = -1;
  wait_until([&] {
    edge = -1;
    if (read_pixel(c, bar, 1919, 0) != kTrayBarColor) return false;
    edge = right_edge(c, bar);
    return edge >= 0;
  });
  return edge;
}

// The shown icons of `bar`: the geometry of its mapped children, sorted by x.
inline std::vector<WindowState> shown_icons(xcb_connection_t* c, xcb_window_t bar) {
  std::vector<WindowState> icons;
  for (const xcb_window_t child : child_windows(c, bar)) {
    WindowState state;
    try {
      state = window_state(c, child);
    } catch (const std::runtime_error&) {
      continue;  // destroyed since the list was read (an application that just died)
    }
    if (state.map_state != XCB_MAP_STATE_UNMAPPED) icons.push_back(state);
  }
  std::sort(icons.begin(), icons.end(), [](const WindowState& a, const WindowState& b) {
    return std::pair(a.x, a.y) < std::pair(b.x, b.y);
  });
  return icons;
}

// The top-left corner of the slot `size` pixels square that `icon` sits centred in (halves
// truncated); an icon larger than the slot has none.
inline std::optional<std::pair<int, int>> slot_of(const WindowState& icon, int size = kIconSize) {
  if (icon.width > size || icon.height > size) return std::nullopt;
  return std::pair{icon.x - (size - icon.width) / 2, icon.y - (size - icon.height) / 2};
}

// Where the shown icons of `bar` are: the slot each one is centred in, sorted by x.
inline std::vector<std::optional<std::pair<int, int>>> icon_slots(xcb_connection_t* c,
                                                                  xcb_window_t bar,
                                                                  int size = kIconSize) {
  std::vector<std::optional<std::pair<int, int>>> slots;
  for (const auto& icon : shown_icons(c, bar)) slots.push_back(slot_of(icon, size));
  return slots;
}

// `count` slots side by side from the first, without a gap, in a bar `height` high.
inline std::vector<std::optional<std::pair<int, int>>> slots(std::size_t count,
                                                             int height = kTrayBarHeight) {
  const int top = (height - kIconSize) / 2;
  std::vector<std::optional<std::pair<int, int>>> positions;
  for (std::size_t i = 0; i < count; ++i) {
    positions.emplace_back(std::pair{kFirstSlot + static_cast<int>(i) * kSlotStep, top});
  }
  return positions;
}

// The icons' geometry, for a failure message.
inline std::string describe(const std::vector<WindowState>& icons) {
  std::string text;
  for (const auto& i : icons) {
    text += " " + std::to_string(i.width) + "x" + std::to_string(i.height) + "+" +
            std::to_string(i.x) + "+" + std::to_string(i.y);
  }
  return text;
}

// Waits until `bar` (`height` high) shows `count` icons, each centred in one of the first slots,
// and the clock stands `count` slots right of `empty_edge`, its right edge without icons.
inline ::testing::AssertionResult shows_icons(xcb_connection_t* c, xcb_window_t bar, int empty_edge,
                                              std::size_t count, int height = kTrayBarHeight) {
  int edge = -1;
  const int expected_edge = empty_edge + static_cast<int>(count) * kSlotStep;
  const bool shown = wait_until(
      [&] {
        edge = right_edge(c, bar, 1920, height);
        return icon_slots(c, bar) == slots(count, height) && edge == expected_edge;
      },
      30s);
  if (shown) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << count << " icons and the clock's "
                                       << "edge at " << expected_edge << "; edge at " << edge
                                       << ", icons" << describe(shown_icons(c, bar));
}

// The icon window `app` reported with its `count`-th embedding, once it did: an application
// learns of its embedding a little after the bar has placed its window.
inline std::optional<xcb_window_t> embedded_icon(const TrayApp& app, std::size_t count = 1) {
  wait_until([&] { return app.embedded(count).has_value(); }, 30s);
  return app.embedded(count);
}

}  // namespace vindle::test
