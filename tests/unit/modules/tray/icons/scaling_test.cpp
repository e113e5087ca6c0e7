// The slot fit: the size an icon takes in its slot.

#include "modules/tray/icons/scaling.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vindle::modules::tray::icons {
namespace {

TEST(FitToSlot, LongerSideBecomesTheSlotSize) {
  struct Case {
    float width, height;
    std::uint32_t size;
    SlotFit expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {64, 32, 24, {24, 12}},
      {32, 64, 24, {12, 24}},
      {16, 8, 22, {22, 11}},
      {48, 48, 18, {18, 18}},
      {16, 16, 48, {48, 48}},  // small images grow
      {4, 1, 6, {6, 2}},       // 1.5 rounds away from zero
      {100, 1, 18, {18, 1}},   // 0.18 rounds to 0, raised to 1
      {64, 32, 0, {1, 1}},     // a zero slot still gives a pixel
      {0, 0, 24, {1, 1}},
      {nan, 8, 24, {1, 1}},
      {1, 1, 4000000000u, {4000000000u, 4000000000u}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_to_slot(c.width, c.height, c.size), c.expected)
        << c.width << "x" << c.height << " in " << c.size;
  }
}

}  // namespace
}  // namespace vindle::modules::tray::icons
