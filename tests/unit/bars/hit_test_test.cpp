// Which block or tray icon lies under the pointer.

#include "bars/hit_test.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vindle::bars {
namespace {

// The ids are keys of the owner map and only have to differ from each other.
constexpr std::uint32_t kBar = 0x400001;
constexpr std::uint32_t kSecondBar = 0x600001;

struct HitCase {
  const char* what;
  std::vector<BlockOwner> regions;
  double x;
  double y;
  std::optional<std::pair<std::string, std::size_t>> expected;  // module name, block index
};

TEST(HitTest, HalfOpenRegionsFirstMatchWins) {
  // Covers x from 10 up to but not including 30, and y from 4 up to but not including 14: (29.999,
  // 13.999) hits, while x = 30 or y = 14 misses.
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
    // The regions keep the order of the row, which the overlap rows rely on: x = 20 lies in both
    // 0..50 and 10..60 and goes to the first listed, x = 55 only in the second.
    const BlockOwnerMap owners{{kBar, c.regions}};
    const auto hit = hit_test(owners, kBar, c.x, c.y);
    // Ends the test on a mismatch, so that a hit below implies an expected value to dereference.
    ASSERT_EQ(hit.has_value(), c.expected.has_value()) << c.what;
    if (hit) {
      EXPECT_EQ(hit->module_name, c.expected->first) << c.what;
      EXPECT_EQ(hit->block_index, c.expected->second) << c.what;
    }
    // The same regions as tray icons follow the same rule.
    std::vector<SniIconPosition> icons;
    // The module name serves as the icon's key, so one expected value checks both lookups; the
    // block index has no counterpart here.
    for (const auto& r : c.regions) icons.push_back({r.module_name, r.x, r.y, r.width, r.height});
    const auto* icon = sni_hit_test(icons, c.x, c.y);
    ASSERT_EQ(icon != nullptr, c.expected.has_value()) << c.what;
    if (icon) {
      EXPECT_EQ(icon->key, c.expected->first) << c.what;
    }
  }
}

TEST(HitTest, OnlyTheClickedWindowsRegionsCount) {
  // (5, 5) lies inside this region, so a miss below comes from the window id alone.
  const BlockOwnerMap owners{{kBar, {{"clock", 0, 0, 0, 100, 32}}}};
  EXPECT_TRUE(hit_test(owners, kBar, 5, 5));
  // A bar that has not had its first frame yet has no list.
  EXPECT_FALSE(hit_test(owners, kSecondBar, 5, 5));
  EXPECT_FALSE(hit_test({}, kBar, 5, 5));
}

}  // namespace
}  // namespace vindle::bars
