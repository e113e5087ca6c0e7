// Service keys, the reading of an item's properties and the rules by which an item takes them.

#include "modules/tray/sni/item.hpp"

#include <gtest/gtest.h>

#include "modules/tray/sni/gio.hpp"
#include "modules/tray/sni/service_key.hpp"

namespace vindle::modules::tray::sni {
namespace {

TEST(ParseService, SplitsAKeyIntoBusNameAndPath) {
  struct Case {
    std::string key;
    ServiceAddress address;
  };
  const std::vector<Case> cases = {
      {":1.57:/org/example/Item", {":1.57", "/org/example/Item"}},
      {":1.57:/StatusNotifierItem", {":1.57", "/StatusNotifierItem"}},
      {"org.example.App/StatusNotifierItem", {"org.example.App", "/StatusNotifierItem"}},
      // Without ":/" the last "/" splits.
      {":1.57/org/example/Item", {":1.57/org/example", "/Item"}},
      {"org.example.App", {"org.example.App", "/StatusNotifierItem"}},
      {":1.57", {":1.57", "/StatusNotifierItem"}},
      {"", {"", "/StatusNotifierItem"}},
      // The first ":/" splits, whatever follows.
      {"a:/b:/c", {"a", "/b:/c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(parse_service(c.key), c.address);
  }
}

// An entry of IconPixmap.
GVariant* entry(std::int32_t width, std::int32_t height, std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes, 0x7f);
  return g_variant_new("(ii@ay)", width, height,
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1));
}

GVariantPtr pixmaps(std::vector<GVariant*> entries) {
  return GVariantPtr(g_variant_ref_sink(
      g_variant_new_array(G_VARIANT_TYPE("(iiay)"), entries.data(), entries.size())));
}

TEST(ReadLastPixmap, TakesTheLastEntryWhenItIsAnIcon) {
  struct Case {
    const char* what;
    std::vector<GVariant*> entries;
    std::int32_t width;  // 0: none
  };
  const std::vector<Case> cases = {
      {"last of several", {entry(16, 16, 1024), entry(48, 48, 9216), entry(22, 22, 1936)}, 22},
      {"largest side", {entry(1024, 1, 4096)}, 1024},
      {"empty list", {}, 0},
      {"bytes short", {entry(16, 16, 1023)}, 0},
      {"bytes over", {entry(16, 16, 1025)}, 0},
      {"too wide", {entry(1025, 1, 4100)}, 0},
      {"too tall", {entry(1, 1025, 4100)}, 0},
      {"zero", {entry(0, 0, 0)}, 0},
      {"negative", {entry(-4, -4, 64)}, 0},
      {"a good entry before a bad last one", {entry(16, 16, 1024), entry(16, 16, 3)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto value = pixmaps(c.entries);
    const auto pixmap = read_last_pixmap(value.get());
    if (c.width == 0) {
      EXPECT_EQ(pixmap, nullptr);
    } else {
      ASSERT_NE(pixmap, nullptr);
      EXPECT_EQ(pixmap->width, c.width);
      EXPECT_EQ(pixmap->argb.size(), static_cast<std::size_t>(pixmap->width) *
                                         static_cast<std::size_t>(pixmap->height) * 4);
    }
  }
  GVariantPtr wrong_type(g_variant_ref_sink(g_variant_new_string("x")));
  EXPECT_EQ(read_last_pixmap(wrong_type.get()), nullptr);
  EXPECT_EQ(read_last_pixmap(nullptr), nullptr);
}

// A GetAll answer.
GVariantPtr answer(std::vector<std::pair<const char*, GVariant*>> properties) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : properties) g_variant_builder_add(&builder, "{sv}", name, value);
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

TEST(ReadItemProperties, TakesStringsOnlyAndPixmapsOnlyWithoutAName) {
  const auto full = answer({{"Id", g_variant_new_string("app")},
                            {"Title", g_variant_new_string("App")},
                            {"Status", g_variant_new_string("Passive")},
                            {"IconName", g_variant_new_string("app-icon")},
                            {"IconPixmap", pixmaps({entry(2, 2, 16)}).release()}});
  const auto read = read_item_properties(full.get());
  EXPECT_EQ(read.id, "app");
  EXPECT_EQ(read.title, "App");
  EXPECT_EQ(read.status, "Passive");
  EXPECT_EQ(read.icon_name, "app-icon");
  EXPECT_EQ(read.pixmap, nullptr);

  const auto odd = answer({{"Id", g_variant_new_int32(3)},
                           {"IconName", g_variant_new_string("")},
                           {"IconPixmap", pixmaps({entry(2, 2, 16)}).release()}});
  const auto read_odd = read_item_properties(odd.get());
  EXPECT_EQ(read_odd.id, std::nullopt);
  EXPECT_EQ(read_odd.title, std::nullopt);
  EXPECT_EQ(read_odd.icon_name, "");
  ASSERT_NE(read_odd.pixmap, nullptr);
  EXPECT_EQ(read_odd.pixmap->width, 2);
}

ItemProperties props(std::optional<std::string> icon_name,
                     std::shared_ptr<const IconPixmap> pixmap = nullptr,
                     std::optional<std::string> id = std::nullopt) {
  ItemProperties p;
  p.id = std::move(id);
  p.icon_name = std::move(icon_name);
  p.pixmap = std::move(pixmap);
  return p;
}

std::shared_ptr<const IconPixmap> image(std::int32_t side) {
  return std::make_shared<IconPixmap>(
      IconPixmap{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 4))});
}

TEST(SniItem, ShowsFallbacksUntilItsFirstAnswer) {
  SniItem item(":1.5:/Item", parse_service(":1.5:/Item"));
  EXPECT_EQ(item.id(), "unknown");
  EXPECT_EQ(item.status(), "Active");
  EXPECT_EQ(item.icon_name(), std::nullopt);
  EXPECT_EQ(item.title(), std::nullopt);
  EXPECT_EQ(item.icon_pixmap(), nullptr);
  EXPECT_FALSE(item.answered());

  EXPECT_TRUE(item.apply(props("icon", nullptr, "first")));
  EXPECT_EQ(item.id(), "first");
  // The id is read once.
  item.apply(props("icon", nullptr, "second"));
  EXPECT_EQ(item.id(), "first");
  // An answer without a status or a title.
  EXPECT_FALSE(item.apply(props("icon")));
  EXPECT_EQ(item.status(), "Active");
}

TEST(SniItem, FollowsThePixmapRules) {
  SniItem item("org.example.App", parse_service("org.example.App"));
  const auto small = image(16);
  const auto large = image(32);

  // With a name the pixmap is not taken, not even at first.
  item.apply(props("name", small));
  EXPECT_EQ(item.icon_pixmap(), nullptr);
  // The name goes empty: the pixmap is taken.
  EXPECT_TRUE(item.apply(props("", small)));
  EXPECT_EQ(item.icon_pixmap(), small);
  // No usable pixmap in an answer leaves the one shown.
  EXPECT_FALSE(item.apply(props("", nullptr)));
  EXPECT_EQ(item.icon_pixmap(), small);
  // The same image again keeps the object drawing knows, and asks for no redraw.
  EXPECT_FALSE(item.apply(props("", image(16))));
  EXPECT_EQ(item.icon_pixmap(), small);
  EXPECT_TRUE(item.apply(props(std::nullopt, large)));
  EXPECT_EQ(item.icon_pixmap(), large);
  // A name again: the old pixmap stays.
  EXPECT_TRUE(item.apply(props("name", small)));
  EXPECT_EQ(item.icon_pixmap(), large);
}

}  // namespace
}  // namespace vindle::modules::tray::sni
