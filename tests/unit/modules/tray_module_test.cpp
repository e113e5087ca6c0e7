// The tray module's block: the room the mapped XEmbed icons and the StatusNotifierItem icons
// need under the tray's record, and none without them.

#include "modules/tray/tray_module.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vindle::modules::tray {
namespace {

// The block the module shows for `icons` icons with a width of `width` and the side padding.
render::Block block_of(std::size_t icons, double width, double left = 4.0, double right = 4.0) {
  render::Block block;
  block.text = std::string(3 * icons, ' ');
  block.style.foreground = render::Color{0, 0, 0, 0};
  block.style.padding = render::Insets{left, right, 0.0, 0.0};
  block.style.min_width = width;
  block.style.keep_whole = true;  // never cut: the icons sit on it
  return block;
}

// The module a reload makes when the tray was not made at start-up: a record that would give a
// live tray's block its width, but no icon ever, so no block whatever it is asked.
TEST(TrayModule, PlaceholderNeverShowsABlock) {
  config::TrayConfig config;
  config.icon_size = 40;
  config.padding.left = 30;
  const auto placeholder = TrayModule::placeholder(config);
  EXPECT_EQ(placeholder->name(), "tray");
  EXPECT_EQ(placeholder->interval(), 0u);
  for (std::uint8_t button = 1; button <= 5; ++button) {
    EXPECT_FALSE(placeholder->update());
    placeholder->on_click(button, 0, 0, 0);
    placeholder->on_scroll(button % 2 == 0, 0, 0, 0);
    EXPECT_TRUE(placeholder->output().blocks.empty()) << "after button " << int{button};
  }
}

TEST(TrayModule, BlockReservesTheWidthOfTheMappedIcons) {
  auto state = std::make_shared<TrayState>();
  const TrayModule module(state);
  EXPECT_TRUE(module.output().blocks.empty());

  // Two mapped icons and one unmapped with the defaults: 2 * 18 + 8 + 4 + 4.
  state->icons[11] = TrayIcon{};
  state->icons[12].mapped = false;
  state->icons[13] = TrayIcon{};
  EXPECT_EQ(module.output(), ModuleOutput{{block_of(2, 52.0)}});

  // Nothing mapped any more: no width, no block.
  for (auto& [window, icon] : state->icons) icon.mapped = false;
  EXPECT_TRUE(module.output().blocks.empty());
}

TEST(TrayModule, StatusIconsShareTheBlock) {
  auto state = std::make_shared<TrayState>();
  const TrayModule module(state);

  // Item icons alone make a block: no docked icon is needed for it.
  state->status_icons = 2;
  EXPECT_EQ(module.output(), ModuleOutput{{block_of(2, 52.0)}});

  // With one mapped and one unmapped docked icon, the mapped one adds its room.
  state->icons[11] = TrayIcon{};
  state->icons[12].mapped = false;
  EXPECT_EQ(module.output(), ModuleOutput{{block_of(3, 78.0)}});
  EXPECT_EQ(state->mapped_count(), 1u);
  EXPECT_EQ(state->shown_count(), 3u);
}

TEST(TrayModule, TheBlockFollowsTheTraysRecord) {
  auto state = std::make_shared<TrayState>();
  const TrayModule module(state);
  state->icons[11] = TrayIcon{};
  state->status_icons = 1;
  EXPECT_EQ(module.output(), ModuleOutput{{block_of(2, 52.0)}});

  // A new record reaches the module already in the registry: 2 * 24 + 2 + 100 + 6.
  state->config.icon_size = 24;
  state->config.spacing = 2.0;
  state->config.padding.left = 100.0;
  state->config.padding.right = 6.0;
  EXPECT_EQ(module.output(), ModuleOutput{{block_of(2, 156.0, 100.0, 6.0)}});
}

}  // namespace
}  // namespace vindle::modules::tray
