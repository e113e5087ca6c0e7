// Which block or tray icon lies under the pointer, and where a press on a bar goes.

#include "daemon/hit_test.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/button_press.hpp"
#include "modules/registry.hpp"
#include "support/fake_module.hpp"
#include "util/log.hpp"

namespace vindle::daemon {
namespace {

// These window ids key the owner maps in both halves of the tests. The fixture's press() treats
// kBar as the bar that carries tray icons, so kSecondBar stands for a bar where only blocks can be
// hit.
constexpr std::uint32_t kBar = 0x400001;
constexpr std::uint32_t kSecondBar = 0x600001;

struct HitCase {
  const char* what;
  std::vector<BlockOwner> regions;
  double x;
  double y;
  std::optional<std::pair<std::string, std::size_t>> expected;  // module name, block index
};

// The clock region starts at (10, 4) and measures 20 by 10, so it holds x from 10 up to but not
// including 30, and y from 4 up to but not including 14. A zero width or height therefore holds no
// point, not even its own corner.
TEST(HitTest, HalfOpenRegionsFirstMatchWins) {
  const BlockOwner clock{"clock", 0, 10, 4, 20, 10};
  const std::vector<HitCase> cases = {
      {"left edge", {clock}, 10, 8, {{"clock", 0}}},
      {"top edge", {clock}, 15, 4, {{"clock", 0}}},
      {"inside, fractional", {clock}, 29.999, 13.999, {{"clock", 0}}},
      {"right edge", {clock}, 30, 8, std::nullopt},
      {"bottom edge", {clock}, 15, 14, std::nullopt},
      {"left of it", {clock}, 9.999, 8, std::nullopt},
      {"zero width", {{"a", 0, 10, 0, 0, 10}}, 10, 5, std::nullopt},
      {"zero height", {{"a", 0, 10, 0, 5, 0}}, 10, 0, std::nullopt},
      {"overlap: earlier wins",
       {{"a", 1, 0, 0, 50, 10}, {"b", 2, 10, 0, 50, 10}},
       20,
       5,
       {{"a", 1}}},
      {"overlap: only the later holds it",
       {{"a", 1, 0, 0, 50, 10}, {"b", 2, 10, 0, 50, 10}},
       55,
       5,
       {{"b", 2}}},
      {"empty list", {}, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const BlockOwnerMap owners{{kBar, c.regions}};
    const auto hit = hit_test(owners, kBar, c.x, c.y);
    // Presence is asserted before the values are compared: once both sides agree, a hit guarantees
    // that expected can be dereferenced. A mismatch ends the whole test, so later cases do not
    // run.
    ASSERT_EQ(hit.has_value(), c.expected.has_value()) << c.what;
    if (hit) {
      EXPECT_EQ(hit->module_name, c.expected->first) << c.what;
      EXPECT_EQ(hit->block_index, c.expected->second) << c.what;
    }
    // The same regions as tray icons follow the same rule.
    std::vector<SniIconPosition> icons;
    // An icon has a key but no block index, so the module name stands in as the key. The overlap
    // cases use different names, which keeps the winner recognisable.
    for (const auto& r : c.regions) icons.push_back({r.module_name, r.x, r.y, r.width, r.height});
    const auto* icon = sni_hit_test(icons, c.x, c.y);
    ASSERT_EQ(icon != nullptr, c.expected.has_value()) << c.what;
    if (icon) {
      EXPECT_EQ(icon->key, c.expected->first) << c.what;
    }
  }
}

TEST(HitTest, OnlyTheClickedWindowsRegionsCount) {
  const BlockOwnerMap owners{{kBar, {{"clock", 0, 0, 0, 100, 32}}}};
  EXPECT_TRUE(hit_test(owners, kBar, 5, 5));
  // A bar that has not had its first frame yet has no list.
  EXPECT_FALSE(hit_test(owners, kSecondBar, 5, 5));
  EXPECT_FALSE(hit_test({}, kBar, 5, 5));
}

using Probe = test::ModuleProbe;

struct SniCall {
  std::string id;
  int button;
  int x;
  int y;
  // Comparing whole vectors of calls checks their number and order along with their values.
  bool operator==(const SniCall&) const = default;
};

// A bar at root (100, 50) with the fake module's blocks 0 and 1 side by side, and a tray icon
// after them.
class ButtonRoad : public ::testing::Test {
 protected:
  // The fake module moves into the registry, but the fixture keeps its share of the probe and can
  // still read what the module recorded.
  ButtonRoad() {
    registry.replace_module("fake", std::make_unique<test::FakeModule>("fake", probe));
    owners[kBar] = {{"fake", 0, 0, 0, 40, 32}, {"fake", 1, 40, 0, 40, 32}};
    owners[kSecondBar] = {{"fake", 0, 0, 0, 40, 32}};
  }

  // A press at window position (x, y): the root position is offset by the bar's place.
  bool press(std::uint8_t button, std::int16_t x, std::int16_t y, xcb_window_t window = kBar) {
    // Adding an int promotes the 16-bit coordinates, and brace initialisation rejects the
    // narrowing back without a cast. Window (45, 10) becomes root (145, 60).
    const ButtonPress p{
        button, window, static_cast<std::int16_t>(x + 100), static_cast<std::int16_t>(y + 50),
        x,      y};
    // The second argument is true only for kBar and decides whether tray icons are considered at
    // all.
    return route_button_press(
        p, window == kBar, icons, owners, registry,
        [&](const std::string& id, std::uint8_t b, std::int16_t rx, std::int16_t ry) {
          sni_calls.push_back({id, b, rx, ry});
        });
  }

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  modules::ModuleRegistry registry;
  BlockOwnerMap owners;
  // The icon spans x 90 to 108 and y 7 to 25, ends excluded, which leaves a gap from 80 to 90
  // after block 1.
  std::vector<SniIconPosition> icons{{"nm-applet", 90, 7, 18, 18}};
  std::vector<SniCall> sni_calls;
  log::Capture log;
};

// Both presses at x 45 and 41 fall in block 1, which spans 40 to 80; those at 5 and 2 fall in
// block 0.
TEST_F(ButtonRoad, ClicksGetTheRootPositionAndWheelStepsTheWindowPosition) {
  EXPECT_TRUE(press(2, 45, 10));
  EXPECT_TRUE(press(1, 5, 3));
  EXPECT_TRUE(press(4, 41, 12));
  EXPECT_TRUE(press(5, 2, 30));
  using Click = Probe::Click;
  using Scroll = Probe::Scroll;
  EXPECT_EQ(probe->clicks, (std::vector<Click>{{2, 1, 145, 60}, {1, 0, 105, 53}}));
  // The flag is true for button 4, up, and false for button 5, down. The coordinates lack the
  // (100, 50) offset that clicks carry.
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
  // On kBar this point would be in block 1, but the second bar's only block ends at x 40.
  EXPECT_FALSE(press(4, 45, 3, kSecondBar));
  EXPECT_TRUE(probe->clicks.empty());
  EXPECT_TRUE(probe->scrolls.empty());
  EXPECT_TRUE(log.has(spdlog::level::debug, "Button 1 pressed at (85, 3)"));
  // This searches for a substring, so any debug message containing "hit" on the miss path would
  // fail the test.
  EXPECT_FALSE(log.contains("hit"));
}

TEST_F(ButtonRoad, ABlockOfAModuleGoneSinceTheFrameStillAsksForAFrame) {
  // No module is registered under this name. The region alone makes the press count as a hit, for
  // click and wheel alike.
  owners[kBar] = {{"gone", 0, 0, 0, 40, 32}};
  EXPECT_TRUE(press(1, 5, 5));
  EXPECT_TRUE(press(5, 5, 5));
  EXPECT_TRUE(probe->clicks.empty());
  EXPECT_TRUE(probe->scrolls.empty());
}

TEST_F(ButtonRoad, TrayIconsComeFirstAndOnlyOnTheFirstBar) {
  // Block 2 spans x 80 to 120 and encloses the icon, so the order of the two lookups decides who
  // gets the press.
  owners[kBar].push_back({"fake", 2, 80, 0, 40, 32});  // a block under the icon too
  owners[kSecondBar].push_back({"fake", 2, 80, 0, 40, 32});
  EXPECT_TRUE(press(3, 95, 10));
  // This is the icon's top left corner, which belongs to it. Button 7 shows that icons also
  // receive buttons beyond the wheel pair.
  EXPECT_TRUE(press(7, 90, 7));
  EXPECT_EQ(sni_calls,
            (std::vector<SniCall>{{"nm-applet", 3, 195, 60}, {"nm-applet", 7, 190, 57}}));
  EXPECT_TRUE(log.has(spdlog::level::debug, "Click hit SNI icon 'nm-applet' button=3"));
  EXPECT_TRUE(probe->clicks.empty());

  // The same window position on the second bar is one of its blocks.
  EXPECT_TRUE(press(1, 95, 10, kSecondBar));
  // The count stays at the two earlier calls, so the press on the second bar did not reach the
  // icon.
  EXPECT_EQ(sni_calls.size(), 2u);
  using Click = Probe::Click;
  EXPECT_EQ(probe->clicks, (std::vector<Click>{{1, 2, 195, 60}}));
}

}  // namespace
}  // namespace vindle::daemon
