// The built-in defaults where a slip is likely: order of fonts, paddings, patterns with their
// blanks, multi-byte texts.

#include <gtest/gtest.h>

#include "config/types.hpp"
#include "util/utf8.hpp"

namespace vindle::config {
namespace {

// Each default is compared through its own equality operator, so a member added to a nested record
// is covered only if that operator takes it in.
TEST(ConfigDefaults, Bar) {
  const BarConfig c;
  EXPECT_EQ(c.height, 32);
  // The capitalised names are for log lines; the TOML reader accepts only the lower-case spellings
  // `top` and `bottom`.
  EXPECT_EQ(debug_name(c.position), "Top");
  EXPECT_EQ(debug_name(Position::Bottom), "Bottom");
  // The second and fourth values differ (16 and 8), so swapping those two sides fails here, which
  // the symmetric separator padding below could not show.
  EXPECT_EQ(c.padding, (Padding{0.0, 16.0, 0.0, 8.0}));
  EXPECT_EQ(c.margin, Margin{});
  EXPECT_EQ(c.background, BackgroundConfig(std::string("#1a1a1a")));
  EXPECT_EQ(c.opacity, 1.0);
  // Vector equality is ordered, so moving a font to another place in the list fails as surely as
  // dropping one.
  EXPECT_EQ(c.fonts, (std::vector<std::string>{"JetBrainsMono Nerd Font:size=10",
                                               "DejaVu Sans Mono:size=10", "monospace:size=10"}));
  EXPECT_FALSE(c.shadow.has_value());
  EXPECT_EQ(c.modules_left, (std::vector<std::string>{"workspaces", "window_title"}));
  EXPECT_TRUE(c.modules_center.empty());
  EXPECT_EQ(c.modules_right, (std::vector<std::string>{"cpu", "memory", "battery", "datetime"}));
  EXPECT_EQ(c.animations, (AnimationConfig{true, 150, "ease-out-cubic"}));
  EXPECT_EQ(c.separator.text, "\xE2\x94\x82");
  // Counts characters, not bytes: the three bytes E2 94 82 are the single character U+2502.
  EXPECT_EQ(utf8::length(c.separator.text), 1u);
  EXPECT_EQ(c.separator.foreground, "#555555");
  EXPECT_EQ(c.separator.padding, (Padding{0.0, 8.0, 0.0, 8.0}));
}

// A record given in part takes the missing members from its own initializers, never from the
// enclosing record's default.
TEST(ConfigDefaults, MissingKeyValuesOfPartialRecords) {
  EXPECT_EQ(Padding{}, (Padding{0, 0, 0, 0}));
  const ShadowConfig shadow;
  EXPECT_TRUE(shadow.enabled);
  EXPECT_EQ(shadow.color, "#00000080");
  EXPECT_EQ(shadow.blur, 8.0);
  EXPECT_EQ(shadow.offset, (ShadowOffset{0, 0}));
  EXPECT_EQ(WorkspaceStateStyle{}, (WorkspaceStateStyle{"", "", std::nullopt}));
  const ScriptConfig script;
  EXPECT_EQ(script.interval, 30u);
  EXPECT_FALSE(script.tail);
  EXPECT_TRUE(script.format.empty());
  EXPECT_FALSE(script.font_size.has_value());
  EXPECT_EQ(TrayConfig{}, (TrayConfig{18, 8.0, Padding{0.0, 4.0, 0.0, 4.0}}));
}

TEST(ConfigDefaults, ModulePatternsKeepTheirBlanks) {
  const ModulesConfig m;
  // The patterns are compared byte for byte, so a blank that is trimmed at the start or collapsed
  // in the middle fails.
  EXPECT_EQ(m.cpu.format, " {usage}%");
  EXPECT_EQ(m.memory.format, " {percent}%");
  EXPECT_EQ(m.memory.format_alt, " {used}/{total}");
  EXPECT_EQ(m.battery.format_charging, " {percent}%");
  EXPECT_EQ(m.battery.format_discharging, "{icon} {percent}%");
  EXPECT_EQ(m.battery.format_full, " Full");
  EXPECT_EQ(m.network.format_connected, " {essid}");
  EXPECT_EQ(m.network.speed_format, "\u2193{down} \u2191{up}");
  // Size in bytes: each arrow takes 3, `{down}` 6, the blank 1 and `{up}` 4, so 3 + 6 + 1 + 3 + 4
  // = 17, although the text has only 13 characters.
  EXPECT_EQ(m.network.speed_format.size(), 17u);
  EXPECT_EQ(m.pulseaudio.format, "{icon} {volume}%");
  EXPECT_EQ(m.pulseaudio.format_muted, " Muted");
  EXPECT_EQ(m.datetime.format, " %a %b %d   %H:%M");
  EXPECT_EQ(m.datetime.format_alt, " %Y-%m-%d   %H:%M:%S");
  EXPECT_EQ(m.filesystem.format, " {percent_used}%");
}

TEST(ConfigDefaults, ModuleRecords) {
  const ModulesConfig m;
  EXPECT_TRUE(m.script.empty());
  EXPECT_EQ(m.workspaces.focused,
            (WorkspaceStateStyle{"transparent", "#ffffff", UnderlineConfig{2.0, "#33ccff"}}));
  // The empty braces leave the optional underline unset; of the three states compared here only
  // the focused one has an underline.
  EXPECT_EQ(m.workspaces.unfocused, (WorkspaceStateStyle{"transparent", "#666666", {}}));
  EXPECT_EQ(m.workspaces.urgent, (WorkspaceStateStyle{"#ff5555", "#ffffff", {}}));
  EXPECT_EQ(m.window_title.ellipsis, "\xE2\x80\xA6");
  EXPECT_EQ(m.window_title.max_length, 50u);
  EXPECT_EQ(m.quick_settings.icon, "\xE2\x9A\x99");
  // Compared with the other member instead of a literal, so the two icons have to change together.
  EXPECT_EQ(m.quick_settings.icon_active, m.quick_settings.icon);
  EXPECT_EQ(m.status.host, "localhost");
  // Gathering the thresholds first lets one comparison check their number, values and ascending
  // order.
  std::vector<std::uint32_t> thresholds;
  for (const auto& icon : m.battery.icons) {
    thresholds.push_back(icon.threshold);
    EXPECT_TRUE(icon.icon.empty());
  }
  EXPECT_EQ(thresholds, (std::vector<std::uint32_t>{10, 25, 50, 75, 100}));
  EXPECT_EQ(m.pulseaudio.icons, (std::vector<VolumeIcon>{{0, ""}, {33, ""}, {66, ""}}));
}

}  // namespace
}  // namespace vindle::config
