/*
 * Checks how a window's title is decoded and shortened, and what the title module shows when there
 * is no X server. The two text functions are pure and run through tables. The module tests unset
 * DISPLAY and start capturing logs before the module is built, because it tries to connect in its
 * constructor and warns there. One builds the module directly and the other through the registry.
 */
#include "modules/window_title.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/types.hpp"
#include "modules/registry.hpp"
#include "support/scoped_env.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

// Appends whole pieces, so a character of several bytes is never split.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text.append(piece);
  return text;
}

// A title of more than max_length characters keeps max_length - 1 of them and gets the ellipsis,
// which counts as one place whatever its real length. With a limit of 10, "..." gives 9 + 3 = 12
// characters and an empty ellipsis gives 9. At a limit of 0 the subtraction must not wrap around.
TEST(ShortenTitle, KeepsAtMostMaxLengthCharactersWithTheEllipsis) {
  const std::string a60 = repeat("a", 60);
  struct Case {
    std::string title;
    std::uint64_t max_length;
    std::string ellipsis;
    std::string shown;
  };
  const Case cases[] = {
      {a60, 50, "\u2026", repeat("a", 49) + "\u2026"},
      {repeat("a", 50), 50, "\u2026", repeat("a", 50)},
      {repeat("a", 51), 50, "\u2026", repeat("a", 49) + "\u2026"},
      // Characters are counted, not bytes.
      {repeat("\u00e9", 50), 50, "\u2026", repeat("\u00e9", 50)},
      {repeat("\u4e16", 51), 50, "\u2026", repeat("\u4e16", 49) + "\u2026"},
      {repeat("\U0001F600", 3), 2, "\u2026", "\U0001F600\u2026"},
      // A longer ellipsis makes the result longer; an empty one cuts plainly.
      {a60, 10, "...", repeat("a", 9) + "..."},
      {a60, 10, "", repeat("a", 9)},
      {"ab", 1, "\u2026", "\u2026"},
      // No character can be kept: the ellipsis alone.
      {"ab", 0, "\u2026", "\u2026"},
      {"", 0, "\u2026", ""},
      {a60, UINT64_MAX, "\u2026", a60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shorten_title(c.title, c.max_length, c.ellipsis), c.shown)
        << c.title << " / " << c.max_length;
  }
}

// In Latin-1 each byte is the code point of the same number, so E9 becomes U+00E9, two bytes in
// UTF-8. The choice is made for the value as a whole, never byte by byte.
TEST(DecodeWmName, ValidUtf8AsItIsElseLatin1) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xE9", "caf\u00e9"},
      {"\xFF\x80 x", "\u00ff\u0080 x"},
      {"caf\xC3\xA9", "caf\u00e9"},            // valid UTF-8 stays
      {"caf\xC3", "caf\u00c3"},                // cut sequence: the whole value is Latin-1
      {"\xC3\xA9\xE9", "\u00c3\u00a9\u00e9"},  // one invalid byte turns all of it into Latin-1
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_wm_name(bytes), text) << bytes;
}

TEST(WindowTitleModule, WithoutAServerWarnsOnceAndShowsTheEmptyText) {
  test::ScopedEnv display("DISPLAY", std::nullopt);
  log::Capture logs;
  config::WindowTitleConfig config;
  config.empty_text = "Nothing here";
  WindowTitleModule module(config);

  EXPECT_EQ(logs.messages().size(), 1u);
  EXPECT_TRUE(logs.has(spdlog::level::warn,
                       "WindowTitle: failed to connect to X11: X11 connection closed: invalid "
                       "display name"));
  EXPECT_EQ(module.name(), "window_title");
  EXPECT_EQ(module.interval(), 50u);

  // Before the first update: one block, empty.
  ASSERT_EQ(module.output().blocks.size(), 1u);
  EXPECT_EQ(module.output().blocks[0].text, "");

  // The first update changes the text from empty to the empty_text, hence true. The later ones
  // find nothing new.
  EXPECT_TRUE(module.update());
  EXPECT_FALSE(module.update());
  EXPECT_FALSE(module.update());

  // Only empty_text was set above, so this colour and margin are what the module shows by default.
  render::Block expected{text_style(render::Color::from_hex("#888888")), "Nothing here"};
  expected.style.margin = render::Insets{16.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(module.output(), ModuleOutput{{expected}});
  EXPECT_EQ(logs.messages().size(), 1u);  // update logs nothing
}

TEST(WindowTitleModule, BuiltByTheRegistryUnderItsName) {
  test::ScopedEnv display("DISPLAY", std::nullopt);
  log::Capture logs;
  config::BarConfig config;
  config.modules_left = {"window_title"};
  // Emptied so that window_title is the only module asked for.
  config.modules_center.clear();
  config.modules_right = {"window_title"};
  auto registry = ModuleRegistry::from_config(config);
  EXPECT_TRUE(registry.has_module("window_title"));
  EXPECT_TRUE(registry.update_all());
  const std::string names[] = {"window_title"};
  // The module is listed on two sides, but one name asked for gives one output.
  const auto outputs = registry.outputs_for(names);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].output.blocks.size(), 1u);
  EXPECT_EQ(outputs[0].output.blocks[0].text, "Desktop");
  EXPECT_FALSE(logs.contains("Unknown module"));
}

}  // namespace
}  // namespace vindle::modules
