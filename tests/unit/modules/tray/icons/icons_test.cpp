// The icon cache: what a frame draws comes from memory, and an item's entry is made again exactly
// when its icon changes, or dropped when the item goes.

#include "modules/tray/icons/icons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/hostile_icons.hpp"
#include "support/icons_probe.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "unit/modules/tray/icons/fixtures.hpp"
#include "unit/render/pixels.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray::icons {
namespace {

using render::testing::Canvas;
using test::IconsProbe;
using testing::argb_pixmap;
using testing::icon_data;
using namespace std::chrono_literals;

// A theme root of its own, whose files a test may replace between frames.
struct Theme {
  Theme() {
    std::filesystem::create_directories(dir.path() / "icons/hicolor/48x48/apps");
    paths.theme_roots = {dir.path() / "icons"};
    paths.pixmaps_dir = dir.path() / "pixmaps";
  }
  // Puts a copy of a fixture file at hicolor/48x48/apps/<name>.png.
  void install(const char* fixture, const std::string& name) const {
    std::filesystem::copy_file(icon_data(fixture),
                               dir.path() / "icons/hicolor/48x48/apps" / (name + ".png"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  test::TempDir dir;
  IconSearchPaths paths;
};

// The colour left of the centre of an 18-pixel slot at (0, 0) after drawing the item: inside a
// placeholder's disc, beside its letter.
std::uint32_t drawn_colour(IconCache& cache, std::string_view key, std::string_view label,
                           std::optional<std::string_view> name,
                           std::optional<PixmapView> pixmap = std::nullopt) {
  Canvas canvas(18, 18);
  IconsProbe::draw(cache, canvas.cr.get(), key, label, name, pixmap, 0, 0, 18);
  return canvas.pixel(4, 9);
}

constexpr std::uint32_t kRed = 0xffff0000;
constexpr std::uint32_t kGreen = 0xff00ff00;
constexpr std::uint32_t kDisc = 0xff4c4c4c;

TEST(IconCache, DrawsWhatAFreshlyPreparedIconPaints) {
  IconCache cache(testing::fixture_paths());
  const auto argb = argb_pixmap(30, 30, 200, 10, 100, 250);
  struct Item {
    const char* key;
    const char* label;
    std::optional<std::string_view> name;
    std::optional<PixmapView> pixmap;
  };
  const Item items[] = {
      {":1.5/StatusNotifierItem", "app", "vindle-test-app", std::nullopt},
      {":1.6/StatusNotifierItem", "status", "vindle-test-status", std::nullopt},
      {":1.7/StatusNotifierItem", "pixmap", std::nullopt, PixmapView{30, 30, argb}},
      {":1.8/StatusNotifierItem", "missing", "vindle-test-missing", std::nullopt},
      {":1.9/StatusNotifierItem", "unknown", std::nullopt, std::nullopt},
  };
  for (const auto& item : items) {
    Canvas direct(40, 30);
    prepare_sni_icon(item.label, item.name, item.pixmap, 22, testing::fixture_paths())
        .paint(direct.cr.get(), 7.5, 3.25, 22);
    for (int frame = 0; frame < 2; ++frame) {
      Canvas cached(40, 30);
      IconsProbe::draw(cache, cached.cr.get(), item.key, item.label, item.name, item.pixmap, 7.5,
                       3.25, 22);
      cairo_surface_flush(cached.surface.get());
      cairo_surface_flush(direct.surface.get());
      EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(cached.surface.get()),
                            cairo_image_surface_get_data(direct.surface.get()), 40 * 4 * 30),
                0)
          << item.label << ", frame " << frame;
    }
  }
  EXPECT_EQ(IconsProbe::entries(cache), 5u);
}

TEST(IconCache, FramesNeitherSearchNorReadFiles) {
  Theme theme;
  theme.install("files/wide.png", "vindle-test-icon");
  IconCache cache(theme.paths);
  EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-icon"), kRed);
  // Another picture on disk under the same name changes nothing while the item keeps its icon.
  theme.install("system/icons/hicolor/48x48/apps/vindle-test-app.png", "vindle-test-icon");
  EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-icon"), kRed);
  std::filesystem::remove_all(theme.dir.path() / "icons");
  EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-icon"), kRed);
  // A fresh entry does look again.
  cache.clear();
  EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-icon"), kDisc);
}

TEST(IconCache, MissesAreKeptToo) {
  Theme theme;
  IconCache cache(theme.paths);
  log::Capture capture;
  spdlog::set_level(spdlog::level::debug);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-late"), kDisc);
  }
  // Installed later: still the placeholder until the item's icon changes or the cache is cleared.
  theme.install("files/wide.png", "vindle-test-late");
  EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-late"), kDisc);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                    "Icon not found: vindle-test-late",
                                    "Icon 'vindle-test-late' not found in themes",
                                }));
  cache.clear();
  EXPECT_EQ(IconsProbe::entries(cache), 0u);
  EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-late"), kRed);
}

TEST(IconCache, ChangedIconMakesTheEntryAgain) {
  Theme theme;
  theme.install("files/wide.png", "vindle-test-red");
  theme.install("system/icons/hicolor/48x48/apps/vindle-test-app.png", "vindle-test-green");
  IconCache cache(theme.paths);
  EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-red"), kRed);
  EXPECT_EQ(drawn_colour(cache, "a", "a", "vindle-test-green"), kGreen);  // new name

  const auto red = argb_pixmap(18, 18, 255, 255, 0, 0);
  const auto green = argb_pixmap(18, 18, 255, 0, 255, 0);
  EXPECT_EQ(drawn_colour(cache, "a", "a", "", PixmapView{18, 18, red}), kRed);      // name gone
  EXPECT_EQ(drawn_colour(cache, "a", "a", "", PixmapView{18, 18, green}), kGreen);  // new bytes
  EXPECT_EQ(drawn_colour(cache, "a", "a", std::nullopt, std::nullopt), kDisc);      // nothing
  EXPECT_EQ(IconsProbe::entries(cache), 1u);
}

TEST(IconCache, ReusesTheEntryWhileNothingChanges) {
  IconCache cache(testing::fixture_paths());
  // The image the item's entry shows, prepared when needed.
  const auto image = [&](std::string_view key, std::string_view label,
                         std::optional<std::string_view> name, std::optional<PixmapView> pixmap,
                         std::uint32_t size = 18) {
    return IconsProbe::image(IconsProbe::prepare(cache, key, label, name, pixmap, size));
  };
  auto bytes = argb_pixmap(8, 8, 255, 255, 0, 0);
  cairo_surface_t* surface = image("a", "a", std::nullopt, PixmapView{8, 8, bytes});
  ASSERT_NE(surface, nullptr);
  // Equal bytes in another buffer, as a refreshed property gives them.
  const auto copy = bytes;
  EXPECT_EQ(image("a", "a", std::nullopt, PixmapView{8, 8, copy}), surface);
  // The label does not count beside a pixmap or a name.
  EXPECT_EQ(image("a", "b", "", PixmapView{8, 8, copy}), surface);
  bytes[5] = 7;
  EXPECT_NE(image("a", "b", "", PixmapView{8, 8, bytes}), surface);

  surface = image("n", "x", "vindle-test-app", std::nullopt);
  EXPECT_EQ(image("n", "y", "vindle-test-app", std::nullopt), surface);
  // Another slot size prepares the icon again, at that size.
  cairo_surface_t* larger = image("n", "y", "vindle-test-app", std::nullopt, 24);
  EXPECT_EQ(cairo_image_surface_get_width(larger), 24);

  // For a placeholder without a name the label is what it shows.
  Canvas u(18, 18), v(18, 18);
  cache.draw(u.cr.get(), "p", "unknown", std::nullopt, std::nullopt, 0, 0, 18);
  cache.draw(v.cr.get(), "p", "vanished", std::nullopt, std::nullopt, 0, 0, 18);
  cairo_surface_flush(u.surface.get());
  cairo_surface_flush(v.surface.get());
  EXPECT_NE(std::memcmp(cairo_image_surface_get_data(u.surface.get()),
                        cairo_image_surface_get_data(v.surface.get()), 18 * 18 * 4),
            0);
}

TEST(IconCache, HoldsOnlyTheItemsStillDrawn) {
  IconCache cache(testing::fixture_paths());
  const auto draw = [&](std::string_view key) {
    Canvas canvas(18, 18);
    cache.draw(canvas.cr.get(), key, key, std::nullopt, std::nullopt, 0, 0, 18);
  };
  draw("a");
  draw("b");
  cache.drop_unused();  // both were drawn
  EXPECT_EQ(IconsProbe::entries(cache), 2u);
  draw("a");
  cache.drop_unused();  // b was not
  EXPECT_EQ(IconsProbe::entries(cache), 1u);
  cache.drop_unused();  // a frame without icons
  EXPECT_EQ(IconsProbe::entries(cache), 0u);

  // Applications that come and go, frame after frame: the cache never outgrows one frame's items.
  for (int frame = 0; frame < 200; ++frame) {
    for (int item = 0; item < 3; ++item) draw(":1." + std::to_string(frame * 3 + item));
    cache.drop_unused();
    EXPECT_LE(IconsProbe::entries(cache), 3u);
  }
}

// What the decoder makes is drawn once taken, on a later tick; meanwhile the item shows its
// fall-back, or the icon it showed before.
TEST(IconCache, IconsThatTakeTimeComeLater) {
  Theme theme;
  theme.install("files/wide.png", "vindle-test-red");
  theme.install("system/icons/hicolor/48x48/apps/vindle-test-app.png", "vindle-test-green");
  IconCache cache(theme.paths);
  const auto drawn = [&](std::optional<std::string_view> name,
                         std::optional<PixmapView> pixmap = std::nullopt) {
    Canvas canvas(18, 18);
    cache.draw(canvas.cr.get(), "a", "a", name, pixmap, 0, 0, 18);
    return canvas.pixel(4, 9);
  };
  EXPECT_EQ(drawn("vindle-test-red"), kDisc);
  ASSERT_TRUE(IconsProbe::settle(cache));
  EXPECT_EQ(drawn("vindle-test-red"), kRed);
  // Another name: the red icon until the green one is taken.
  EXPECT_EQ(drawn("vindle-test-green"), kRed);
  ASSERT_TRUE(IconsProbe::settle(cache));
  EXPECT_EQ(drawn("vindle-test-green"), kGreen);

  // Named in turn before the first is ready: only the last one is shown.
  drawn("vindle-test-red");
  drawn("vindle-test-green");
  ASSERT_TRUE(IconsProbe::settle(cache));
  EXPECT_EQ(drawn("vindle-test-green"), kGreen);

  // A pixmap that fits the slot is drawn at once; a larger one is scaled off the main thread.
  const auto red_small = argb_pixmap(18, 18, 255, 255, 0, 0);
  EXPECT_EQ(drawn("", PixmapView{18, 18, red_small}), kRed);
  const auto green_large = argb_pixmap(64, 64, 255, 0, 255, 0);
  EXPECT_EQ(drawn("", PixmapView{64, 64, green_large}), kRed);
  ASSERT_TRUE(IconsProbe::settle(cache));
  EXPECT_EQ(drawn("", PixmapView{64, 64, green_large}), kGreen);
}

TEST(IconCache, TakeReadyAsksForAFrameOnlyForWhatIsShown) {
  Theme theme;
  theme.install("files/wide.png", "vindle-test-red");
  IconCache cache(theme.paths);
  Canvas canvas(18, 18);
  cache.draw(canvas.cr.get(), "a", "a", "vindle-test-red", std::nullopt, 0, 0, 18);
  ASSERT_TRUE(test::wait_until([&] { return cache.take_ready(); }));
  EXPECT_FALSE(cache.take_ready());
  // An item gone before its icon was ready asks for nothing.
  cache.draw(canvas.cr.get(), "b", "b", "vindle-test-red", std::nullopt, 0, 0, 18);
  cache.clear();
  ASSERT_TRUE(IconsProbe::settle(cache));
  EXPECT_FALSE(cache.take_ready());
}

// A file is decoded once, whoever names it, failures included (one warning), until it changes.
TEST(IconCache, FilesAreDecodedOnceUntilTheyChange) {
  test::TempDir dir;
  const auto file = dir.write("icon.png", "not a PNG");
  IconCache cache(Theme().paths);
  log::Capture capture;
  const auto colour_of = [&](std::string_view key) {
    Canvas canvas(18, 18);
    IconsProbe::draw(cache, canvas.cr.get(), key, key, file.string(), std::nullopt, 0, 0, 18);
    return canvas.pixel(4, 9);
  };
  EXPECT_EQ(colour_of("a"), kDisc);
  EXPECT_EQ(colour_of("b"), kDisc);
  cache.clear();
  EXPECT_EQ(colour_of("a"), kDisc);
  const auto failures = [&] {
    const auto messages = capture.messages();
    return std::count_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.starts_with("Failed to load icon"); });
  };
  EXPECT_EQ(failures(), 1);

  std::filesystem::copy_file(testing::icon_data("files/wide.png"), file,
                             std::filesystem::copy_options::overwrite_existing);
  cache.clear();
  EXPECT_EQ(colour_of("a"), kRed);
  EXPECT_EQ(failures(), 1);
}

// A document that takes seconds to draw holds up neither the frames nor the end of the cache.
TEST(IconCache, ASlowDocumentHoldsUpNothing) {
  test::TempDir dir;
  const auto slow = dir.write("slow.svg", test::nested_use_svg());
  log::Capture capture;
  {
    IconCache cache(Theme().paths);
    Canvas canvas(18, 18);
    cache.draw(canvas.cr.get(), "slow", "slow", slow.string(), std::nullopt, 0, 0, 18);
    ASSERT_TRUE(
        test::wait_until([&] { return capture.contains("Loading icon '" + slow.string()); }));
    // Another item is drawn meanwhile.
    const auto red = argb_pixmap(18, 18, 255, 255, 0, 0);
    cache.draw(canvas.cr.get(), "other", "other", std::nullopt, PixmapView{18, 18, red}, 0, 0, 18);
    EXPECT_EQ(canvas.pixel(4, 9), kRed);
    EXPECT_FALSE(capture.contains("Failed to load icon"));
  }
  // The cache is gone while librsvg still draws: it was not waited for, and ends alone.
  EXPECT_FALSE(capture.contains("Failed to load icon"));
  EXPECT_TRUE(test::wait_until([&] { return capture.contains("Failed to load icon"); }, 60s));
}

}  // namespace
}  // namespace vindle::modules::tray::icons
