// StatusNotifierItem icons: what preparing one icon costs cold (theme search, file decoding,
// scaling, or a search that finds nothing), what the cache costs on a frame where nothing
// changed, and drawing N icons into a 1920x32 bar frame, cached and (as a frame would without
// the cache) prepared again every time. The fixture theme is the tests' (tests/data/icons); the
// Adwaita icon is this machine's.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/tray/icons/drawing.hpp"
#include "modules/tray/icons/icons.hpp"
#include "render/cairo.hpp"
#include "support/icons_probe.hpp"

namespace {

using namespace vindle::modules::tray::icons;
using vindle::test::IconsProbe;

constexpr std::uint32_t kSlot = 18;

IconSearchPaths fixture_paths() {
  const std::filesystem::path data = std::filesystem::path(VINDLE_TEST_DATA_DIR) / "icons";
  return IconSearchPaths::for_user((data / "user").string(), data / "home", data / "system");
}

IconSearchPaths system_paths() { return IconSearchPaths::for_user(std::nullopt, std::nullopt); }

// One item of the tray: an icon name, or an ARGB32 pixmap in network order.
struct Item {
  std::string key;
  std::optional<std::string> name;
  std::vector<std::uint8_t> pixmap;
  std::int32_t side = 0;

  std::optional<PixmapView> view() const {
    if (pixmap.empty()) return std::nullopt;
    return PixmapView{side, side, pixmap};
  }
};

Item name_item(std::string key, const char* name) { return {std::move(key), name, {}, 0}; }

Item pixmap_item(std::string key, std::int32_t side) {
  Item item{std::move(key), std::nullopt, {}, side};
  for (std::int32_t i = 0; i < side * side; ++i) {
    item.pixmap.insert(item.pixmap.end(), {255, std::uint8_t(i), 128, std::uint8_t(255 - i)});
  }
  return item;
}

// A tray's mix: theme PNGs and SVGs, pixmaps at and above the slot size, a missing icon.
std::vector<Item> tray_items(int count) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    const std::string key = ":1." + std::to_string(i) + "/StatusNotifierItem";
    switch (i % 5) {
      case 0:
        items.push_back(name_item(key, "vindle-test-app"));
        break;
      case 1:
        items.push_back(name_item(key, "vindle-test-status"));
        break;
      case 2:
        items.push_back(pixmap_item(key, 22));
        break;
      case 3:
        items.push_back(pixmap_item(key, 64));
        break;
      default:
        items.push_back(name_item(key, "vindle-test-missing"));
        break;
    }
  }
  return items;
}

// Preparing one icon with nothing cached: what a frame costs per item without the cache, and
// the cache once per change of the item's icon.
void BM_IconPrepareCold(benchmark::State& state, const char* name, bool system) {
  spdlog::set_level(spdlog::level::warn);
  const IconSearchPaths paths = system ? system_paths() : fixture_paths();
  for (auto _ : state) {
    PreparedIcon icon = prepare_sni_icon("item", name, std::nullopt, kSlot, paths);
    benchmark::DoNotOptimize(icon);
  }
}
BENCHMARK_CAPTURE(BM_IconPrepareCold, ThemePng48, "vindle-test-app", false);
BENCHMARK_CAPTURE(BM_IconPrepareCold, ThemeSvg, "vindle-test-status", false);
BENCHMARK_CAPTURE(BM_IconPrepareCold, AdwaitaSvg, "audio-volume-high", true);
BENCHMARK_CAPTURE(BM_IconPrepareCold, NotFound, "vindle-test-missing", false);

void BM_PixmapPrepareCold(benchmark::State& state) {
  const Item item = pixmap_item("item", static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    PreparedIcon icon = prepare_sni_icon("item", std::nullopt, item.view(), kSlot, {});
    benchmark::DoNotOptimize(icon);
  }
}
BENCHMARK(BM_PixmapPrepareCold)->Arg(16)->Arg(64)->Arg(256);

// The cache on a frame where the item did not change: a lookup and a comparison.
void BM_IconCacheHit(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  IconCache cache(fixture_paths());
  const Item item =
      state.range(0) == 0 ? name_item("item", "vindle-test-app") : pixmap_item("item", 64);
  IconsProbe::prepare(cache, item.key, "item", item.name, item.view(), kSlot);
  for (auto _ : state) {
    const PreparedIcon& icon =
        IconsProbe::entry(cache, item.key, "item", item.name, item.view(), kSlot);
    benchmark::DoNotOptimize(&icon);
  }
  state.SetLabel(state.range(0) == 0 ? "icon name" : "64x64 pixmap");
}
BENCHMARK(BM_IconCacheHit)->Arg(0)->Arg(1);

// Painting one prepared icon at a fractional position, as every frame does.
void BM_IconPaint(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  vindle::render::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 32));
  vindle::render::CairoContext cr(cairo_create(surface.get()));
  const Item items[] = {name_item("i", "vindle-test-missing"), name_item("i", "vindle-test-app"),
                        pixmap_item("i", 64)};
  const Item& item = items[state.range(0)];
  const PreparedIcon icon =
      prepare_sni_icon("item", item.name, item.view(), kSlot, fixture_paths());
  for (auto _ : state) icon.paint(cr.get(), 1500.5, 7, kSlot);
  state.SetLabel(IconsProbe::is_placeholder(icon) ? "placeholder" : "image");
}
BENCHMARK(BM_IconPaint)->Arg(0)->Arg(1);

// N icons drawn side by side into the bar frame, as the tray's step of a frame does.
void draw_icons(benchmark::State& state, bool cached) {
  spdlog::set_level(spdlog::level::warn);
  const auto items = tray_items(static_cast<int>(state.range(0)));
  vindle::render::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 32));
  vindle::render::CairoContext cr(cairo_create(surface.get()));
  const IconSearchPaths paths = fixture_paths();
  IconCache cache(paths);
  // The icons the decoder makes are in the cache before the first frame is timed.
  for (const auto& item : items) {
    if (cached) IconsProbe::prepare(cache, item.key, "item", item.name, item.view(), kSlot);
  }
  for (auto _ : state) {
    double x = 1500.5;
    for (const auto& item : items) {
      if (cached) {
        cache.draw(cr.get(), item.key, "item", item.name, item.view(), x, 7, kSlot);
      } else {
        prepare_sni_icon("item", item.name, item.view(), kSlot, paths).paint(cr.get(), x, 7, kSlot);
      }
      x += kSlot + 8;
    }
    if (cached) cache.drop_unused();
  }
}
void BM_DrawSniIcons(benchmark::State& state) { draw_icons(state, true); }
void BM_DrawSniIconsUncached(benchmark::State& state) { draw_icons(state, false); }
BENCHMARK(BM_DrawSniIcons)->Arg(1)->Arg(5)->Arg(20);
BENCHMARK(BM_DrawSniIconsUncached)->Arg(1)->Arg(5)->Arg(20);

}  // namespace
