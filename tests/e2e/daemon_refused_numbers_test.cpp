// Numbers nobody means, given to the real daemon: each is refused with an error naming the value,
// the key and the file, and the bar runs and draws its text with the built-in default (at
// start-up) or the value it had (on a reload) in its place.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "daemon_helpers.hpp"

namespace vindle::test {
namespace {

constexpr std::uint32_t kBackground = 0x203040;

// A bar on a known background with a clock of a fixed text, or the blocks `left` names with the
// module tables `modules`, and more `fields`.
std::string clock_bar(std::string_view fields, std::string_view left = R"("datetime")",
                      std::string_view modules = R"(datetime = { format = "%Y" })") {
  return lua_bar(
      fmt::format(R"(background = "#203040", modules_left = {{ {} }}, modules_center = {{}}, )"
                  R"(modules = {{ {} }}, {})",
                  left, modules, fields));
}

constexpr std::string_view kFont = R"(fonts = { "DejaVu Sans Mono:size=10" })";
constexpr std::string_view kNoRight = "modules_right = {}";

struct Row {
  std::string name;
  std::string lua;  // the configuration; empty: `toml`
  std::string toml;
  std::string key;
  std::string message;
};

const std::vector<Row>& rows() {
  static const std::string script_toml =
      "background = \"#203040\"\nfonts = [\"DejaVu Sans Mono:size=10\"]\n"
      "modules_left = [\"s\"]\nmodules_right = []\n[modules.script.s]\nexec = \"echo 2024\"\n";
  const auto plain = [](std::string_view more) {
    return clock_bar(fmt::format("{}, {}, {}", kFont, kNoRight, more));
  };
  const auto tray = [](std::string_view setting) {
    return clock_bar(fmt::format(R"({}, modules_right = {{ "tray" }})", kFont), R"("datetime")",
                     fmt::format(R"(datetime = {{ format = "%Y" }}, tray = {{ {} }})", setting));
  };
  static const std::vector<Row> all = {
      {"NaN padding", plain("padding = { left = 0/0 }"), "", "padding.left",
       "Invalid number nan: must be from 0 to 1000"},
      {"infinite margin", plain("margin = { right = math.huge }"), "", "margin.right",
       "Invalid number inf: must be from 0 to 1000"},
      {"NaN height", plain("height = 0/0"), "", "height",
       "Invalid bar height nan: must be from 1 to 32767"},
      {"font size 0",
       clock_bar(fmt::format("{}, {}", kFont, kNoRight), R"("s")",
                 R"(script = { s = { exec = "echo 2024", font_size = 0 } })"),
       "", "modules.script.s.font_size", "Invalid number 0: must be from 1 to 200"},
      {"NaN font size", "", script_toml + "font_size = nan\n", "modules.script.s.font_size",
       "Invalid number nan: must be from 1 to 200"},
      {"font size 500",
       clock_bar(fmt::format(R"(fonts = {{ "DejaVu Sans Mono:size=500" }}, {})", kNoRight)), "",
       "fonts", R"(Invalid font size 500 in "DejaVu Sans Mono:size=500": must be from 1 to 200)"},
      {"huge tray icons", tray("icon_size = 100000"), "", "modules.tray.icon_size",
       "Invalid number 100000: must be from 1 to 512"},
      {"negative tray spacing", tray("spacing = -40"), "", "modules.tray.spacing",
       "Invalid number -40: must be from 0 to 1000"},
  };
  return all;
}

// Writes the row's configuration into the daemon's home and returns the file it is in.
std::filesystem::path write_row(const DaemonProcess& d, const Row& row) {
  if (row.lua.empty()) {
    std::filesystem::remove(d.home()->lua_file());
    d.write_toml(row.toml);
    return d.home()->toml_file();
  }
  d.write_lua(row.lua);
  return d.home()->lua_file();
}

// Whether the left part of the bar shows something besides its background: the block's text.
bool shows_text(xcb_connection_t* c) {
  const xcb_window_t bar = wait_for_shown_bar(c);
  if (bar == 0) return false;
  return wait_until([&] {
    const auto pixels = read_pixels(c, bar, 0, 0, 400, 32);
    return std::any_of(pixels.begin(), pixels.end(), [](auto p) { return p != kBackground; });
  });
}

TEST(DaemonRefusedNumbers, AtStartUpTheDefaultIsUsed) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    XvfbServer x;
    auto c = x.connect();
    DaemonProcess d(x.display());
    const auto file = write_row(d, row);
    d.start();
    ASSERT_TRUE(d.wait_for_line(kFirstFrame)) << d.dump();
    EXPECT_TRUE(has_line_ending(
        d.lines(), fmt::format("ERROR {} (key \"{}\" in {}); the bar uses the built-in default "
                               "instead",
                               row.message, row.key, file.string())))
        << d.dump();
    EXPECT_EQ(d.count(" ERROR "), 1u) << d.dump();
    EXPECT_TRUE(shows_text(c.get())) << d.dump();
    EXPECT_TRUE(d.running());
  }
}

// One daemon takes every row in turn by reloads: each refused value keeps the value the bar had,
// the rest of the configuration is applied, and the bar goes on drawing.
TEST(DaemonRefusedNumbers, OnAReloadThePreviousValueIsKept) {
  XvfbServer x;
  auto c = x.connect();
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d, clock_bar(fmt::format("{}, {}", kFont, kNoRight))));
  std::size_t reloads = 0;
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    const auto file = write_row(d, row);
    EXPECT_EQ(d.request(R"({"command":"reload"})"), kOk);
    ASSERT_TRUE(d.wait_for_count("Configuration reloaded successfully", ++reloads)) << d.dump();
    EXPECT_TRUE(has_line_ending(
        d.lines(), fmt::format("ERROR {} (key \"{}\" in {}); the bar keeps its previous {}",
                               row.message, row.key, file.string(), row.key)))
        << d.dump();
    EXPECT_EQ(d.count(" ERROR "), reloads) << d.dump();
    EXPECT_TRUE(shows_text(c.get())) << d.dump();
    EXPECT_TRUE(d.running());
  }
}

}  // namespace
}  // namespace vindle::test
