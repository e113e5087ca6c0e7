#pragma once

// What the end-to-end tests of StatusNotifierItem icons share: a bar with the tray on a private X
// server, a private session bus, an icon theme of two plain SVGs, and the ways to find icons by
// their colours in the bar's pixels and to press them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon_helpers.hpp"
#include "support/session_bus.hpp"
#include "support/sni_client.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {

inline constexpr std::uint32_t kRed = 0xff0000;
inline constexpr std::uint32_t kGreen = 0x00ff00;
inline constexpr std::uint32_t kBlue = 0x204080;  // the Gio item's pixmaps
inline constexpr std::uint32_t kTeal = 0x20a0a0;
inline constexpr int kRow = 16;  // the middle of the 32-pixel bar

// A bar with the tray alone: nothing but the tray's events asks for a frame.
inline std::string tray_bar() {
  return lua_bar(R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_left = { "tray" }, )"
                 R"(modules_center = {}, modules_right = {})");
}

// The tray and a clock that changes every second, which draws a frame each time.
inline std::string clock_bar() {
  return lua_bar(R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_left = { "tray" }, )"
                 R"(modules_center = {}, modules_right = { "datetime" }, )"
                 R"(modules = { datetime = { format = "%S" } })");
}

// One stretch of a colour along the bar's middle row: [begin, end).
struct Stretch {
  int begin = 0;
  int end = 0;
  int centre() const { return (begin + end) / 2; }
};

class DaemonSni : public ::testing::Test {
 protected:
  DaemonSni() {
    for (const auto& [name, colour] : {std::pair{"red", "#ff0000"}, {"green", "#00ff00"}}) {
      data_.write(
          std::string("icons/hicolor/scalable/apps/vindle-e2e-") + name + ".svg",
          std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)") +
              R"(<rect width="100%" height="100%" fill=")" + colour + R"("/></svg>)");
    }
  }

  // The daemon's environment: the private bus and the icon theme.
  EnvChanges environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"XDG_DATA_HOME", data_.str()}};
  }

  // Starts the bar with the tray and waits until it is shown and its tray is up.
  void start_bar(DaemonProcess& d, const EnvChanges& env, std::string_view tray_line,
                 const std::string& lua = tray_bar()) {
    d.write_lua(lua);
    d.start({"-v", "daemon"}, env);
    ASSERT_TRUE(d.wait_for_line(kFirstFrame)) << d.dump();
    ASSERT_TRUE(d.wait_for_line(tray_line)) << d.dump();
    bar_ = wait_for_shown_bar(c_.get());
    ASSERT_NE(bar_, 0u) << d.dump();
  }
  void start_bar(const std::string& lua = tray_bar()) {
    start_bar(d_, environment(), "SNI host initialized with 0 existing items", lua);
  }

  // The stretches of `colour` along the bar's middle row.
  std::vector<Stretch> runs(std::uint32_t colour) {
    const auto row = read_pixels(c_.get(), bar_, 0, kRow, 1920, 1);
    std::vector<Stretch> found;
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
      if (row[static_cast<std::size_t>(x)] != colour) continue;
      if (found.empty() || found.back().end != x) found.push_back({x, x});
      found.back().end = x + 1;
    }
    return found;
  }
  // Waits until the bar shows `count` icons of `colour`, each one slot wide.
  bool shows(std::uint32_t colour, std::size_t count) {
    return wait_until(
        [&] {
          const auto found = runs(colour);
          return found.size() == count &&
                 std::all_of(found.begin(), found.end(),
                             [](const Stretch& r) { return r.end - r.begin == 18; });
        },
        15s);
  }
  // The one icon of `colour`.
  Stretch icon(std::uint32_t colour) {
    const auto found = runs(colour);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Stretch{} : found.front();
  }

  // A Gio item (tests/support/sni_item.py) registered by its bus name, with `more` arguments.
  std::unique_ptr<SniClient> gio_item(const std::string& id, const std::string& colour,
                                      std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--register", "name", "--id", id, "--colour", colour};
    args.insert(args.end(), more.begin(), more.end());
    auto item = std::make_unique<SniClient>(args, bus_.address());
    EXPECT_TRUE(item->wait_for_line("ready")) << "the item did not register";
    return item;
  }

  // The times from a press on `at` to `item` hearing it, pressing again and again until
  // `enough` says so (it is asked after each press, with the presses so far), sorted.
  template <class Enough>
  std::vector<std::chrono::milliseconds> press_times_until(SniClient& item, const Stretch& at,
                                                           Enough enough) {
    std::vector<std::chrono::milliseconds> times;
    while (true) {
      const std::size_t before = item.count("call Activate");
      const auto started = std::chrono::steady_clock::now();
      click(x_, at.centre(), kRow, 1);
      if (!item.wait_for_count("call Activate", before + 1)) {
        ADD_FAILURE() << "the press did not arrive\n" << d_.dump();
        break;
      }
      times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started));
      if (enough(times.size())) break;
    }
    std::sort(times.begin(), times.end());
    return times;
  }
  // `count` presses.
  std::vector<std::chrono::milliseconds> press_times(SniClient& item, const Stretch& at,
                                                     std::size_t count) {
    return press_times_until(item, at, [&](std::size_t done) { return done >= count; });
  }

  // The main loop still runs: it takes a command on its next tick.
  ::testing::AssertionResult loop_runs(DaemonProcess& d) {
    if (d.request(R"({"command":"hide"})") != kOk) {
      return ::testing::AssertionFailure() << "no answer\n" << d.dump();
    }
    if (!d.wait_for_line("IPC: hide command received")) {
      return ::testing::AssertionFailure() << "not taken\n" << d.dump();
    }
    return ::testing::AssertionSuccess();
  }

  XvfbServer x_;
  SessionBus bus_;
  TempDir data_;
  DaemonProcess d_{x_.display()};
  x11::XcbConnectionPtr c_ = x_.connect();
  xcb_window_t bar_ = 0;
};

// The median of sorted times.
inline std::chrono::milliseconds median(const std::vector<std::chrono::milliseconds>& sorted) {
  return sorted.empty() ? std::chrono::milliseconds(0) : sorted[sorted.size() / 2];
}

}  // namespace vindle::test
