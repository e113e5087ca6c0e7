// The tray module's block: the room the mapped XEmbed icons need, and none without them.

#include "modules/tray/tray_module.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vindle::modules::tray {
namespace {

TEST(TrayModule, PlaceholderNeverShowsABlock) {
  config::TrayConfig config;
  config.icon_size = 40;
  config.padding.left = 30;
  const auto placeholder = TrayModule::placeholder(config);
  EXPECT_EQ(placeholder->name(), "tray");
  EXPECT_EQ(placeholder->interval(), 0u);
  EXPECT_FALSE(placeholder->update());
  placeholder->on_click(1, 0, 0, 0);
  placeholder->on_scroll(true, 0, 0, 0);
  EXPECT_TRUE(placeholder->output().blocks.empty());
}

TEST(TrayModule, BlockReservesTheWidthOfTheMappedIcons) {
  auto shared = std::make_shared<SharedTrayState>();
  const TrayModule module(shared, config::TrayConfig{});
  EXPECT_TRUE(module.output().blocks.empty());

  // Two mapped icons and one unmapped with the defaults: 2 * 18 + 8 + 4 + 4.
  shared->state.icons = {
      {11, {11, 18, 18, true}}, {12, {12, 18, 18, false}}, {13, {13, 18, 18, true}}};
  shared->state.total_width = 52.0;
  render::Block expected;
  expected.text = "      ";
  expected.style.foreground = render::Color{0, 0, 0, 0};
  expected.style.padding = render::Insets{4.0, 4.0, 0.0, 0.0};
  expected.style.min_width = 52.0;
  expected.style.keep_whole = true;  // never cut: the icons sit on it
  EXPECT_EQ(module.output(), ModuleOutput{{expected}});

  // Nothing mapped any more: no width, no block.
  for (auto& [window, icon] : shared->state.icons) icon.mapped = false;
  shared->state.total_width = 0.0;
  EXPECT_TRUE(module.output().blocks.empty());
}

TEST(TrayModule, StatusIconsShareTheBlock) {
  auto shared = std::make_shared<SharedTrayState>();
  const TrayModule module(shared, config::TrayConfig{});
  render::Block expected;
  expected.style.foreground = render::Color{0, 0, 0, 0};
  expected.style.padding = render::Insets{4.0, 4.0, 0.0, 0.0};
  expected.style.keep_whole = true;

  // Item icons alone make a block: no docked icon is needed for it.
  shared->state.status_icons = 2;
  shared->state.total_width = 52.0;
  expected.text = "      ";
  expected.style.min_width = 52.0;
  EXPECT_EQ(module.output(), ModuleOutput{{expected}});

  // With one mapped and one unmapped docked icon, the mapped one adds its room.
  shared->state.icons = {{11, {11, 18, 18, true}}, {12, {12, 18, 18, false}}};
  shared->state.total_width = 78.0;
  expected.text = std::string(9, ' ');
  expected.style.min_width = 78.0;
  EXPECT_EQ(module.output(), ModuleOutput{{expected}});
  EXPECT_EQ(shared->state.mapped_count(), 1u);
  EXPECT_EQ(shared->state.shown_count(), 3u);
}

}  // namespace
}  // namespace vindle::modules::tray
