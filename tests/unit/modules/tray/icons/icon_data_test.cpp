// The pure parts of icon loading: choosing between name and pixmap, the pixel conversion, the
// slot fit and the search roots.

#include "modules/tray/icons/icon_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/scoped_env.hpp"

namespace vindle::modules::tray::icons {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

TEST(IconData, IsFromSniNoticesEveryChangeThatMatters) {
  const Bytes bytes = {255, 1, 2, 3, 255, 4, 5, 6};
  const Bytes other = {255, 1, 2, 3, 255, 4, 5, 7};
  const IconData named = IconData::from_sni("a", std::nullopt);
  EXPECT_FALSE(named.is_from_sni("b", std::nullopt));
  EXPECT_FALSE(named.is_from_sni(std::nullopt, PixmapView{2, 1, bytes}));
  // The pixmap does not count beside a name.
  EXPECT_TRUE(named.is_from_sni("a", PixmapView{2, 1, bytes}));

  const IconData pixmap = IconData::from_sni("", PixmapView{2, 1, bytes});
  EXPECT_TRUE(pixmap.is_from_sni(std::nullopt, PixmapView{2, 1, bytes}));
  EXPECT_FALSE(pixmap.is_from_sni(std::nullopt, PixmapView{2, 1, other}));
  EXPECT_FALSE(pixmap.is_from_sni(std::nullopt, PixmapView{1, 2, bytes}));
  EXPECT_FALSE(pixmap.is_from_sni("a", PixmapView{2, 1, bytes}));
  EXPECT_FALSE(pixmap.is_from_sni(std::nullopt, std::nullopt));

  const IconData none = IconData::from_sni(std::nullopt, std::nullopt);
  EXPECT_TRUE(none.is_from_sni("", std::nullopt));
  EXPECT_FALSE(none.is_from_sni(std::nullopt, PixmapView{2, 1, bytes}));
}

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

TEST(IconSearchPaths, RootsFollowTheBaseDirectories) {
  using Roots = std::vector<std::filesystem::path>;
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::filesystem::path> home;
    Roots expected;
  };
  const Case cases[] = {
      {"/data",
       "/home/u",
       {"/data/icons", "/home/u/.local/share/icons", "/usr/share/icons", "/usr/share/pixmaps"}},
      // Without XDG_DATA_HOME the data directory is ~/.local/share: that root comes twice.
      {std::nullopt,
       "/home/u",
       {"/home/u/.local/share/icons", "/home/u/.local/share/icons", "/usr/share/icons",
        "/usr/share/pixmaps"}},
      // A relative or empty XDG_DATA_HOME is ignored.
      {"data",
       "/home/u",
       {"/home/u/.local/share/icons", "/home/u/.local/share/icons", "/usr/share/icons",
        "/usr/share/pixmaps"}},
      {"",
       "/home/u",
       {"/home/u/.local/share/icons", "/home/u/.local/share/icons", "/usr/share/icons",
        "/usr/share/pixmaps"}},
      {"/data", std::nullopt, {"/data/icons", "/usr/share/icons", "/usr/share/pixmaps"}},
      {std::nullopt, std::nullopt, {"/usr/share/icons", "/usr/share/pixmaps"}},
  };
  for (const auto& c : cases) {
    const auto paths = IconSearchPaths::for_user(c.xdg_data_home, c.home);
    EXPECT_EQ(paths.theme_roots, c.expected) << c.xdg_data_home.value_or("(unset)");
    EXPECT_EQ(paths.pixmaps_dir, "/usr/share/pixmaps");
  }
  const auto moved = IconSearchPaths::for_user("/data", "/home/u", "/fixture");
  EXPECT_EQ(moved.theme_roots, (Roots{"/data/icons", "/home/u/.local/share/icons", "/fixture/icons",
                                      "/fixture/pixmaps"}));
  EXPECT_EQ(moved.pixmaps_dir, "/fixture/pixmaps");
}

TEST(IconSearchPaths, FromEnvironmentReadsXdgDataHomeAndHome) {
  test::ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
  test::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(
      IconSearchPaths::from_environment().theme_roots,
      (std::vector<std::filesystem::path>{"/xdg/data/icons", "/home/someone/.local/share/icons",
                                          "/usr/share/icons", "/usr/share/pixmaps"}));
  test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(IconSearchPaths::from_environment().theme_roots.front(),
            "/home/someone/.local/share/icons");
}

}  // namespace
}  // namespace vindle::modules::tray::icons
