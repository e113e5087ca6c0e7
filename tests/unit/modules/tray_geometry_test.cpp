// The tray's arithmetic: block width, icon slots in 16-bit window coordinates, and where the
// StatusNotifierItem icons follow the docked ones.

#include "modules/tray/tray_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vindle::modules::tray {
namespace {

config::TrayConfig with(std::uint32_t icon_size, double spacing, double left = 4.0,
                        double right = 4.0) {
  config::TrayConfig config;
  config.icon_size = icon_size;
  config.spacing = spacing;
  config.padding.left = left;
  config.padding.right = right;
  return config;
}

TEST(TrayGeometry, SaturatesToSixteenBits) {
  struct Case {
    double value;
    std::int16_t expected;
  };
  const Case cases[] = {
      {8.0, 8},          {8.9, 8},         {-3.7, -3},
      {0.0, 0},          {32767.9, 32767}, {-32768.9, -32768},
      {1e9, 32767},      {-1e9, -32768},   {std::numeric_limits<double>::infinity(), 32767},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturate_to_i16(c.value), c.expected) << c.value;
  }
}

TEST(TrayGeometry, SlotStepIsTheIconSizePlusTheTruncatedSpacing) {
  struct Case {
    std::uint32_t icon_size;
    double spacing;
    std::int16_t expected;
  };
  const Case cases[] = {
      {18, 8.0, 26},
      {18, 8.9, 26},  // the spacing is truncated, not rounded
      {18, -3.0, 15},
      {24, 0.0, 24},
      {18, 1e9, static_cast<std::int16_t>(18 + 32767 - 65536)},  // saturated, then wrapped
      {70000, 8.0, static_cast<std::int16_t>(70000 % 65536 + 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slot_step(with(c.icon_size, c.spacing)), c.expected)
        << c.icon_size << " + " << c.spacing;
  }
}

TEST(TrayGeometry, SlotsAdvanceByTheStepWithWrapAround) {
  EXPECT_EQ(slot_x(104, 0, 26), 104);
  EXPECT_EQ(slot_x(104, 1, 26), 130);
  EXPECT_EQ(slot_x(104, 2, 26), 156);
  EXPECT_EQ(slot_x(-10, 1, 26), 16);
  EXPECT_EQ(slot_x(32760, 1, 26), -32750);
  EXPECT_EQ(slot_x(0, 3, -5), -15);
}

TEST(TrayGeometry, FirstSlotIsTheBlockEdgePlusTheLeftPadding) {
  const auto config = with(18, 8.0);
  EXPECT_EQ(first_slot_x(100.0, config), 104);
  EXPECT_EQ(first_slot_x(100.9, config), 104);
  EXPECT_EQ(first_slot_x(-5.5, config), -1);
  EXPECT_EQ(first_slot_x(100.0, with(18, 8.0, 6.7)), 106);
  EXPECT_EQ(first_slot_x(1e9, config), static_cast<std::int16_t>(32767 + 4 - 65536));
}

TEST(TrayGeometry, IconsAreCentredInTheBarHeight) {
  EXPECT_EQ(icon_top(32.0, with(18, 8.0)), 7);
  EXPECT_EQ(icon_top(31.0, with(18, 8.0)), 6);
  EXPECT_EQ(icon_top(32.9, with(18, 8.0)), 7);
  EXPECT_EQ(icon_top(10.0, with(18, 8.0)), -4);  // the halves truncate toward zero
  EXPECT_EQ(icon_top(9.0, with(18, 8.0)), -4);
  EXPECT_EQ(icon_top(1e9, with(18, 8.0)), (32767 - 18) / 2);
}

TEST(TrayGeometry, AnIconSitsCentredInItsSlotNeverLargerThanIt) {
  struct Case {
    std::uint32_t icon_size;
    std::uint16_t width, height;
    IconGeometry expected;  // in the slot at (100, 7)
  };
  const Case cases[] = {
      {18, 18, 18, {100, 7, 18, 18}},  // filling the slot
      {24, 16, 16, {104, 11, 16, 16}},
      {18, 16, 15, {101, 8, 16, 15}},   // odd room: the halves truncate
      {18, 30, 12, {100, 10, 18, 12}},  // wider than the slot: as wide as it
      {12, 16, 16, {100, 7, 12, 12}},
      {18, 0, 0, {109, 16, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centre_in_slot(100, 7, c.width, c.height, with(c.icon_size, 8.0)), c.expected)
        << c.width << "x" << c.height << " in " << c.icon_size;
  }
  // Positions wrap around like the slots.
  EXPECT_EQ(centre_in_slot(32767, 0, 16, 16, with(18, 8.0)), (IconGeometry{-32768, 1, 16, 16}));
}

TEST(TrayGeometry, WidthCoversTheIconsTheirSpacingAndThePadding) {
  struct Case {
    std::size_t icons;
    config::TrayConfig config;
    double expected;
  };
  const Case cases[] = {
      {0, with(18, 8.0), 0.0},  // not the padding alone
      {1, with(18, 8.0), 26.0},
      {2, with(18, 8.0), 52.0},
      {3, with(18, 8.0), 78.0},
      {2, with(18, 8.5), 52.5},  // real arithmetic, unlike the slots
      {2, with(24, 0.0, 0.0, 0.0), 48.0},
      {50, with(18, 8.0), 50 * 18 + 49 * 8 + 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_width(c.icons, c.config), c.expected) << c.icons << " icons";
  }
}

TEST(TrayGeometry, StatusIconsFollowTheMappedDockedIcons) {
  const auto config = with(18, 8.0);
  const TrayBlock block{100.0, 0.0, 78.0, 32.0};
  // Three docked icons: the first item icon starts 4 + 78 past the block's edge.
  EXPECT_EQ(status_icon_slot(block, 3, 0, config), (IconSlot{182.0, 7.0, 18.0}));
  EXPECT_EQ(status_icon_slot(block, 3, 1, config), (IconSlot{208.0, 7.0, 18.0}));
  EXPECT_EQ(status_icon_slot(block, 0, 0, config), (IconSlot{104.0, 7.0, 18.0}));
  // Centred in the block's own height, not rounded.
  const TrayBlock padded{10.5, 3.0, 26.0, 25.0};
  EXPECT_EQ(status_icon_slot(padded, 0, 0, config), (IconSlot{14.5, 6.5, 18.0}));
}

}  // namespace
}  // namespace vindle::modules::tray
