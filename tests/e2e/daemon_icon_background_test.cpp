// Docked XEmbed icons (a real GTK status icon) take their background from the bar window: the
// bar's own background, solid or gradient, shows through their transparent parts, also after a
// reload with another background and after the bar was hidden and shown; and nothing of the bar
// shows the window's fixed pixel.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon_helpers.hpp"
#include "daemon_tray_helpers.hpp"

namespace vindle::test {
namespace {

constexpr std::uint32_t kWindowPixel = 0x1a1a1a;

struct Look {
  std::vector<std::uint32_t> pixels;  // the bar as the screen shows it, icons included
  WindowState icon;                   // the icon window, in the bar's pixels

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * 1920 + x)]; }
  // The icon's top corners show what the bar's first row shows in their columns: its background
  // (the icon's picture is round, and the backgrounds below change along the bar only).
  bool icon_shows_background() const {
    const int left = icon.x;
    const int right = icon.x + icon.width - 1;
    return at(left, icon.y) == at(left, 0) && at(right, icon.y) == at(right, 0);
  }
  bool shows_window_pixel() const {
    return std::find(pixels.begin(), pixels.end(), kWindowPixel) != pixels.end();
  }
};

TEST(DaemonIconBackground, DockedIconsShowTheBarsOwnBackground) {
  XvfbServer x;
  auto c = x.connect();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  DaemonProcess d(x.display());
  const std::string light = R"(background = "#e0e0e0")";
  const std::string gradient =
      R"(background = { type = "gradient", direction = "horizontal", stops = { )"
      R"({ position = 0, color = "#f0f0f0" }, { position = 1, color = "#3060c0" } } })";
  ASSERT_TRUE(starts_drawing(d, tray_bar(light)));
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  TrayApp gtk(TrayApp::Kind::StatusIcon, x.display(), "background-icon");
  ASSERT_TRUE(embedded_icon(gtk)) << gtk.output() << d.dump();

  Look look;
  const auto looks_right = [&] {
    const auto icons = shown_icons(c.get(), bar);
    if (icons.size() != 1) return false;
    look.icon = icons.front();
    try {
      look.pixels = read_pixels(c.get(), root, 0, 0, 1920, kTrayBarHeight);
    } catch (const std::runtime_error&) {
      return false;  // hidden
    }
    return !look.shows_window_pixel() && look.icon_shows_background();
  };
  const auto describe_look = [&] {
    return ::testing::PrintToString(look.icon.x) + "," + ::testing::PrintToString(look.icon.y) +
           ": corner " + std::to_string(look.at(look.icon.x, look.icon.y)) + " above it " +
           std::to_string(look.at(look.icon.x, 0)) + "\n" + d.dump();
  };
  ASSERT_TRUE(wait_until(looks_right)) << describe_look();
  EXPECT_EQ(look.at(look.icon.x, look.icon.y), 0xe0e0e0u);

  // Another background on reload: the icon follows it.
  d.write_lua(tray_bar(gradient));
  d.send_signal(SIGHUP);
  ASSERT_TRUE(d.wait_for_line("Configuration reloaded successfully")) << d.dump();
  ASSERT_TRUE(wait_until([&] { return looks_right() && look.at(1919, 0) != 0xe0e0e0u; }))
      << describe_look();

  // Hidden and shown again.
  ASSERT_EQ(d.request(R"({"command":"hide"})"), kOk);
  ASSERT_TRUE(wait_for_map_state(c.get(), bar, XCB_MAP_STATE_UNMAPPED));
  ASSERT_EQ(d.request(R"({"command":"show"})"), kOk);
  ASSERT_TRUE(wait_for_map_state(c.get(), bar, XCB_MAP_STATE_VIEWABLE));
  EXPECT_TRUE(wait_until(looks_right)) << describe_look();
}

}  // namespace
}  // namespace vindle::test
