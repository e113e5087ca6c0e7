// What an item offers as its icon: choosing between name and pixmap, and the pixel conversion.

#include "modules/tray/icons/icon_data.hpp"

#include <gtest/gtest.h>

namespace vindle::modules::tray::icons {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs tables of literal inputs through the choice between name, pixmap and nothing, and through
// the byte conversion to Cairo's order. An IconData built by from_sni is handed back to
// is_from_sni, first with the arguments it came from and then with altered ones, so the two must
// agree on what counts. An empty name counts as no name in both.
TEST(IconData, FromSniPrefersANonEmptyName) {
  const Bytes bytes = {255, 1, 2, 3};
  const PixmapView pixmap{1, 1, bytes};
  struct Case {
    std::optional<std::string_view> name;
    std::optional<PixmapView> pixmap;
    IconData expected;
  };
  const Case cases[] = {
      {"nm-applet", pixmap, {IconData::Name{"nm-applet"}}},
      {"nm-applet", std::nullopt, {IconData::Name{"nm-applet"}}},
      {"", pixmap, {IconData::Pixmap{1, 1, bytes}}},
      {std::nullopt, pixmap, {IconData::Pixmap{1, 1, bytes}}},
      {"", std::nullopt, {IconData::None{}}},
      {std::nullopt, std::nullopt, {IconData::None{}}},
  };
  for (const auto& c : cases) {
    const IconData data = IconData::from_sni(c.name, c.pixmap);
    EXPECT_EQ(data, c.expected) << c.name.value_or("(none)");
    EXPECT_TRUE(data.is_from_sni(c.name, c.pixmap)) << c.name.value_or("(none)");
  }
}

// The comparison is with what from_sni would choose, not with the raw arguments: swapping an
// absent name for an empty one is no change.
TEST(IconData, IsFromSniNoticesEveryChangeThatMatters) {
  const Bytes bytes = {255, 1, 2, 3, 255, 4, 5, 6};
  // Differs from bytes in the last byte alone, so a comparison that stops early would miss it.
  const Bytes other = {255, 1, 2, 3, 255, 4, 5, 7};
  const IconData named = IconData::from_sni("a", std::nullopt);
  EXPECT_FALSE(named.is_from_sni("b", std::nullopt));
  EXPECT_FALSE(named.is_from_sni(std::nullopt, PixmapView{2, 1, bytes}));
  // The pixmap does not count beside a name.
  EXPECT_TRUE(named.is_from_sni("a", PixmapView{2, 1, bytes}));

  const IconData pixmap = IconData::from_sni("", PixmapView{2, 1, bytes});
  EXPECT_TRUE(pixmap.is_from_sni(std::nullopt, PixmapView{2, 1, bytes}));
  EXPECT_FALSE(pixmap.is_from_sni(std::nullopt, PixmapView{2, 1, other}));
  // The same eight bytes as one column instead of one row: the dimensions count too.
  EXPECT_FALSE(pixmap.is_from_sni(std::nullopt, PixmapView{1, 2, bytes}));
  EXPECT_FALSE(pixmap.is_from_sni("a", PixmapView{2, 1, bytes}));
  EXPECT_FALSE(pixmap.is_from_sni(std::nullopt, std::nullopt));

  const IconData none = IconData::from_sni(std::nullopt, std::nullopt);
  EXPECT_TRUE(none.is_from_sni("", std::nullopt));
  EXPECT_FALSE(none.is_from_sni(std::nullopt, PixmapView{2, 1, bytes}));
}

// Groups of A, R, G, B come out as B, G, R, A, each colour multiplied by alpha / 255 and rounded.
// For {128, 255, 0, 64} blue is 64 * 128 / 255 = 32.1, so 32, and red is 128.
TEST(ArgbToCairoBgra, PremultipliesAndReorders) {
  struct Case {
    Bytes argb;
    Bytes expected;
  };
  const Case cases[] = {
      {{128, 255, 0, 64}, {32, 0, 128, 128}},
      {{255, 10, 20, 30}, {30, 20, 10, 255}},
      {{0, 255, 255, 255}, {0, 0, 0, 0}},
      // 128 / 255 rounds up, 127 / 255 down.
      {{1, 255, 128, 127}, {0, 1, 1, 1}},
      {{255, 1, 2, 3, 128, 255, 0, 64}, {3, 2, 1, 255, 32, 0, 128, 128}},
      // A trailing partial group is dropped.
      {{255, 1, 2}, {}},
      {{255, 1, 2, 3, 9}, {3, 2, 1, 255}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argb_to_cairo_bgra(c.argb), c.expected) << ::testing::PrintToString(c.argb);
  }
}

}  // namespace
}  // namespace vindle::modules::tray::icons
