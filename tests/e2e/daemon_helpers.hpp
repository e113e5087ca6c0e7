#pragma once

// Configurations and small checks shared by the end-to-end tests of the running daemon.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/daemon_process.hpp"
#include "support/i3_process.hpp"
#include "support/wait.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::test {

// A `vyx.bar` table with the given fields (Lua syntax, e.g. "height = 40, modules_right = {}").
inline std::string lua_bar(std::string_view fields) {
  return "vyx.bar = { " + std::string(fields) + " }\n";
}

// A bar with no module at all: no tick ever asks for a frame, so every frame in the log comes
// from a command, a reload or an exposure. The font is one that the test machines have.
constexpr std::string_view kQuietFields =
    R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_left = {}, modules_center = {}, )"
    R"(modules_right = {})";

inline std::string quiet_bar(std::string_view more = {}) {
  std::string fields(kQuietFields);
  if (!more.empty()) fields += ", " + std::string(more);
  return lua_bar(fields);
}

constexpr std::string_view kOk = R"({"success":true})";
constexpr std::string_view kFirstFrame = "Drew bar with";

// Writes the Lua configuration, starts the daemon and waits for its first frame.
inline ::testing::AssertionResult starts_drawing(DaemonProcess& d,
                                                 const std::string& lua = quiet_bar()) {
  d.write_lua(lua);
  d.start();
  if (d.wait_for_line(kFirstFrame)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no frame drawn\n" << d.dump();
}

inline bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

inline bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// True when some line ends with `tail` (a log line's message is its end).
inline bool has_line_ending(const std::vector<std::string>& lines, std::string_view tail) {
  for (const auto& line : lines) {
    if (ends_with(line, tail)) return true;
  }
  return false;
}

// lines_in_order, once the daemon has written the last of the lines or the deadline passed.
inline ::testing::AssertionResult eventually_in_order(const DaemonProcess& d,
                                                      const std::vector<std::string>& fragments) {
  wait_until([&] { return static_cast<bool>(lines_in_order(d.lines(), fragments)); });
  return lines_in_order(d.lines(), fragments);
}

constexpr std::string_view kExposed = "Expose event on bar window";
// What the daemon logs for an exposure that a later whole frame painted over: no frame follows.
constexpr std::string_view kExposureCovered = "Exposure already painted over by a later frame";

// True once the bar has been exposed and the last exposure was answered: by a frame, or by
// finding that a later frame had painted over it already.
inline bool exposure_answered(const std::vector<std::string>& lines) {
  const auto exposed = std::find_if(lines.rbegin(), lines.rend(),
                                    [](const auto& l) { return contains(l, kExposed); });
  return exposed != lines.rend() && std::any_of(lines.rbegin(), exposed, [](const auto& l) {
           return contains(l, "Drew bar with") || contains(l, kExposureCovered);
         });
}

// Waits for the one bar window of the server and returns it (0 when there is none).
inline xcb_window_t wait_for_single_bar(xcb_connection_t* c) {
  std::vector<xcb_window_t> bars;
  wait_until([&] {
    bars = bar_windows(c);
    return bars.size() == 1;
  });
  return bars.size() == 1 ? bars[0] : 0;
}

inline bool wait_for_map_state(xcb_connection_t* c, xcb_window_t w, std::uint8_t state) {
  return wait_until([&] { return window_state(c, w).map_state == state; });
}

// Waits for the one bar window of the server to be shown; 0 when it was not.
inline xcb_window_t wait_for_shown_bar(xcb_connection_t* c) {
  const xcb_window_t bar = wait_for_single_bar(c);
  return bar != 0 && wait_for_map_state(c, bar, XCB_MAP_STATE_VIEWABLE) ? bar : 0;
}

struct Geometry {
  int x, y, width, height;
  bool operator==(const Geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << " at (" << g.x << ", " << g.y << ")";
}

// Where a window is on the screen (root coordinates, also inside a window manager's frame) and
// its size.
inline Geometry geometry(xcb_connection_t* c, xcb_window_t w) {
  const auto s = window_state(c, w);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  x11::Reply<xcb_translate_coordinates_reply_t> on_root(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
  if (!on_root) return {s.x, s.y, s.width, s.height};
  return {on_root->dst_x, on_root->dst_y, s.width, s.height};
}

inline std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t w,
                                             std::string_view name) {
  const auto p = read_property(c, w, name);
  return p ? p->items32() : std::vector<std::uint32_t>{};
}

// One workspace as i3 lays it out: the output it is on, the rectangle left to its windows, and
// whether it is shown.
struct Workspace {
  std::string output;
  Geometry rect;
  bool visible = false;
};

// i3's workspaces, or none while it does not answer (during a restart, for example).
inline std::vector<Workspace> i3_workspaces(const I3Process& i3) {
  const auto r = i3.query("get_workspaces");
  std::vector<Workspace> list;
  if (r.status != 0) return list;
  const auto reply = nlohmann::json::parse(r.out, nullptr, false);
  if (!reply.is_array()) return list;
  for (const auto& w : reply) {
    const auto& rect = w.at("rect");
    list.push_back({w.at("output").get<std::string>(),
                    {rect.at("x").get<int>(), rect.at("y").get<int>(), rect.at("width").get<int>(),
                     rect.at("height").get<int>()},
                    w.at("visible").get<bool>()});
  }
  return list;
}

// True when `color` (0xRRGGBB) covers most of the screen's rectangle: what a person sees there,
// whatever window it belongs to.
inline bool screen_mostly(xcb_connection_t* c, const Geometry& where, std::uint32_t color) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto pixels = read_pixels(
      c, root, static_cast<std::int16_t>(where.x), static_cast<std::int16_t>(where.y),
      static_cast<std::uint16_t>(where.width), static_cast<std::uint16_t>(where.height));
  const auto same = std::count(pixels.begin(), pixels.end(), color);
  return same * 10 >= static_cast<std::ptrdiff_t>(pixels.size()) * 9;
}

// The columns in [from, to) of a picture `width` pixels wide (0xRRGGBB, row after row) that
// hold something other than `background`.
inline std::vector<int> non_background_columns(const std::vector<std::uint32_t>& pixels, int width,
                                               std::uint32_t background, int from, int to) {
  std::vector<int> columns;
  const std::size_t rows = pixels.size() / static_cast<std::size_t>(width);
  for (int x = from; x < to; ++x) {
    for (std::size_t y = 0; y < rows; ++y) {
      if (pixels[y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] != background) {
        columns.push_back(x);
        break;
      }
    }
  }
  return columns;
}

// Presses `button` at root position (x, y) with the XTEST extension.
inline void click(const XServer& x, int px, int py, int button) {
  const auto r = run_program({"/usr/bin/xdotool", "mousemove", std::to_string(px),
                              std::to_string(py), "click", std::to_string(button)},
                             {{"DISPLAY", x.display()}});
  ASSERT_EQ(r.status, 0) << r.err;
}

// Both files of a running daemon are gone.
inline bool files_removed(const DaemonProcess& d) {
  return !std::filesystem::exists(d.home()->pid_file()) &&
         !std::filesystem::exists(std::filesystem::symlink_status(d.home()->socket_file()));
}

}  // namespace vindle::test
