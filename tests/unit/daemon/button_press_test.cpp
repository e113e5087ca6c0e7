// Where a press on a bar goes: a tray icon, a module's block, or nothing.

#include "daemon/button_press.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/registry.hpp"
#include "support/fake_module.hpp"
#include "util/log.hpp"

namespace vindle::daemon {
namespace {

constexpr std::uint32_t kBar = 0x400001;
constexpr std::uint32_t kSecondBar = 0x600001;

using bars::BlockOwnerMap;
using bars::SniIconPosition;
using Probe = test::ModuleProbe;

struct SniCall {
  std::string id;
  int button;
  int x;
  int y;
  bool operator==(const SniCall&) const = default;
};

// A bar at root (100, 50) with the fake module's blocks 0 and 1 side by side, and a tray icon
// after them.
class ButtonRoad : public ::testing::Test {
 protected:
  ButtonRoad() {
    registry.replace_module("fake", std::make_unique<test::FakeModule>("fake", probe));
    owners[kBar] = {{"fake", 0, 0, 0, 40, 32}, {"fake", 1, 40, 0, 40, 32}};
    owners[kSecondBar] = {{"fake", 0, 0, 0, 40, 32}};
  }

  // A press at window position (x, y): the root position is offset by the bar's place.
  bool press(std::uint8_t button, std::int16_t x, std::int16_t y, xcb_window_t window = kBar) {
    const ButtonPress p{
        button, window, static_cast<std::int16_t>(x + 100), static_cast<std::int16_t>(y + 50),
        x,      y};
    return route_button_press(
        p, window == kBar, icons, owners, registry,
        [&](const std::string& id, std::uint8_t b, std::int16_t rx, std::int16_t ry) {
          sni_calls.push_back({id, b, rx, ry});
        });
  }

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  modules::ModuleRegistry registry;
  BlockOwnerMap owners;
  std::vector<SniIconPosition> icons{{"nm-applet", 90, 7, 18, 18}};
  std::vector<SniCall> sni_calls;
  log::Capture log;
};

TEST_F(ButtonRoad, ClicksGetTheRootPositionAndWheelStepsTheWindowPosition) {
  EXPECT_TRUE(press(2, 45, 10));
  EXPECT_TRUE(press(1, 5, 3));
  EXPECT_TRUE(press(4, 41, 12));
  EXPECT_TRUE(press(5, 2, 30));
  using Click = Probe::Click;
  using Scroll = Probe::Scroll;
  EXPECT_EQ(probe->clicks, (std::vector<Click>{{2, 1, 145, 60}, {1, 0, 105, 53}}));
  EXPECT_EQ(probe->scrolls, (std::vector<Scroll>{{true, 1, 41, 12}, {false, 0, 2, 30}}));
  EXPECT_TRUE(log.has(spdlog::level::debug, "Button 2 pressed at (45, 10)"));
  EXPECT_TRUE(log.has(spdlog::level::debug, "Click hit module 'fake' block 1 at root (145, 60)"));
  EXPECT_TRUE(log.has(spdlog::level::debug, "Scroll up on module 'fake' block 1"));
  EXPECT_TRUE(log.has(spdlog::level::debug, "Scroll down on module 'fake' block 0"));
  EXPECT_TRUE(sni_calls.empty());
}

TEST_F(ButtonRoad, AMissCallsNothingAndAsksForNoFrame) {
  EXPECT_FALSE(press(1, 85, 3));  // beyond the blocks, before the icon
  EXPECT_FALSE(press(1, 80, 3));  // the right edge of block 1
  EXPECT_FALSE(press(4, 45, 3, kSecondBar));
  EXPECT_TRUE(probe->clicks.empty());
  EXPECT_TRUE(probe->scrolls.empty());
  EXPECT_TRUE(log.has(spdlog::level::debug, "Button 1 pressed at (85, 3)"));
  EXPECT_FALSE(log.contains("hit"));
}

TEST_F(ButtonRoad, ABlockOfAModuleGoneSinceTheFrameStillAsksForAFrame) {
  owners[kBar] = {{"gone", 0, 0, 0, 40, 32}};
  EXPECT_TRUE(press(1, 5, 5));
  EXPECT_TRUE(press(5, 5, 5));
  EXPECT_TRUE(probe->clicks.empty());
  EXPECT_TRUE(probe->scrolls.empty());
}

TEST_F(ButtonRoad, TrayIconsComeFirstAndOnlyOnTheFirstBar) {
  owners[kBar].push_back({"fake", 2, 80, 0, 40, 32});  // a block under the icon too
  owners[kSecondBar].push_back({"fake", 2, 80, 0, 40, 32});
  EXPECT_TRUE(press(3, 95, 10));
  EXPECT_TRUE(press(7, 90, 7));
  EXPECT_EQ(sni_calls,
            (std::vector<SniCall>{{"nm-applet", 3, 195, 60}, {"nm-applet", 7, 190, 57}}));
  EXPECT_TRUE(log.has(spdlog::level::debug, "Click hit SNI icon 'nm-applet' button=3"));
  EXPECT_TRUE(probe->clicks.empty());

  // The same window position on the second bar is one of its blocks.
  EXPECT_TRUE(press(1, 95, 10, kSecondBar));
  EXPECT_EQ(sni_calls.size(), 2u);
  using Click = Probe::Click;
  EXPECT_EQ(probe->clicks, (std::vector<Click>{{1, 2, 195, 60}}));
}

}  // namespace
}  // namespace vindle::daemon
