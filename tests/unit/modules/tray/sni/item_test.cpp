// Service keys, and the rules by which an item takes the properties its answers carry.

#include "modules/tray/sni/item.hpp"

#include <gtest/gtest.h>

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
