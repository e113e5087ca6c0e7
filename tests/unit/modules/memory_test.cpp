/*
 * Checks how kernel memory text becomes figures and how the memory module shows them. One table
 * feeds text straight to the parser; the other tests point a module at a directory holding a
 * meminfo file, call update() to take in new figures and read the text or colour back from
 * output(). A left click swaps the two patterns without reading the file again, so several tests
 * update first and click afterwards. The last test reads the running machine's own figures, so it
 * can check only the shape of the text.
 */
#include "modules/memory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/types.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace vindle::modules {
namespace {

const std::filesystem::path kProc = std::filesystem::path(VINDLE_TEST_DATA_DIR) / "proc";

TEST(MemInfo, FiguresFromTheFile) {
  struct Case {
    std::string text;
    MemoryFigures figures;  // total, available, used, percent
  };
  // Percentages are cut, not rounded: 1000 total with 333 available leaves 667 used, and 66.7
  // becomes 66. More available than total gives 0 used instead of wrapping below zero.
  const Case cases[] = {
      {"MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 333 kB\nBuffers: 1 kB\nCached: 1 kB\n",
       {1000, 333, 667, 66}},
      // Without MemAvailable, or with 0, free + buffers + cached; SwapCached is not Cached.
      {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 30 kB\nSwapCached: 500 kB\n",
       {1000, 150, 850, 85}},
      {"MemTotal: 1000\nMemAvailable: 0\nMemFree: 100\nBuffers: x\nCached:\n",
       {1000, 100, 900, 90}},
      // A later line replaces an earlier one; CR line ends and odd blanks read fine.
      {"MemTotal: 1 kB\r\nMemTotal:\t2000 kB\r\n  MemAvailable:   500\r\n", {2000, 500, 1500, 75}},
      {"MemFree: 100 kB\n", {0, 100, 0, 0}},  // no total: no division
      {"MemTotal: 100\nMemAvailable: 200\n", {100, 200, 0, 0}},
      {"memtotal: 100\nMemTotal 100\nMemTotal:100\n", {0, 0, 0, 0}},  // keys match exactly
      {"XMemTotal: 100\n:MemTotal: 100\nMemTotal::\t100\n", {0, 0, 0, 0}},
      // Any Unicode white space separates and leads; a key alone has no value.
      {"\xC2\xA0MemTotal:\xE2\x80\x83"
       "400\nMemAvailable:\nMemFree:\t100 kB\n",
       {400, 100, 300, 75}},
      {"MemTotal: 400 kB\nSwapCached: 9\nMlocked: 1\nCommitLimit: 7\nBuffers: 50\n"
       "MemFree: 50\nCached: 100",  // no line feed at the end
       {400, 200, 200, 50}},
      {"", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_figures(parse_meminfo(c.text)), c.figures) << c.text;
}

TEST(MemoryModule, BothPatternsFromSampleFiles) {
  struct Case {
    std::string tree;
    std::string text;
    std::string alt_text;
  };
  // The default pattern starts with a space and pads the percentage to three places, hence two
  // blanks before 75 and three before 0. The broken tree still makes update() return true and
  // shows zero figures.
  const Case cases[] = {
      {"desktop", "  75%", " 11.7G/15.6G"},
      {"old_kernel", "  50%", " 1000M/2.0G"},
      {"broken", "   0%", " 0K/0K"},
  };
  for (const auto& c : cases) {
    MemoryModule memory(config::MemoryConfig{}, kProc / c.tree);
    EXPECT_TRUE(memory.update());
    EXPECT_EQ(memory.output().blocks.at(0).text, c.text) << c.tree;
    memory.on_click(1, 0, 10, 10);
    EXPECT_EQ(memory.output().blocks.at(0).text, c.alt_text) << c.tree;
  }
}

TEST(MemoryModule, StartsAtZeroAndLeftClickFlipsThePattern) {
  config::MemoryConfig config;
  config.format = "{percent}|{used}|{total}|{available}|{percent}";
  config.format_alt = "alt {available}";
  MemoryModule memory(config, kProc / "desktop");
  EXPECT_EQ(memory.name(), "memory");
  EXPECT_EQ(memory.interval(), 5000u);

  // No update has run yet, so the sizes print as 0K, and {percent} is padded at both places where
  // the pattern uses it.
  render::Block expected{text_style(render::Color::from_hex("#98c379")), "  0|0K|0K|0K|  0"};
  expected.style.min_width = 70.0;
  EXPECT_EQ(memory.output().blocks, std::vector{expected});

  ASSERT_TRUE(memory.update());
  EXPECT_EQ(memory.output().blocks.at(0).text, " 75|11.7G|15.6G|3.9G| 75");
  // Neither the other buttons nor the wheel may flip the pattern, so the text must stay the same
  // until button 1 arrives.
  for (const std::uint8_t button : {2, 3, 8}) memory.on_click(button, 0, 0, 0);
  memory.on_scroll(true, 0, 0, 0);
  EXPECT_EQ(memory.output().blocks.at(0).text, " 75|11.7G|15.6G|3.9G| 75");
  memory.on_click(1, 0, 0, 0);
  EXPECT_EQ(memory.output().blocks.at(0).text, "alt 3.9G");
  memory.on_click(1, 0, 0, 0);
  EXPECT_EQ(memory.output().blocks.at(0).text, " 75|11.7G|15.6G|3.9G| 75");
}

// The block is made anew only when what it shows changes, so every step checks that it shows
// what the pattern gives for the figures now.
TEST(MemoryModule, TheBlockFollowsTheFiguresItShows) {
  test::TempDir proc;
  config::MemoryConfig config;
  config.format = "{percent}%";
  config.format_alt = "{used} of {total}";
  MemoryModule memory(config, proc.path());
  struct Step {
    const char* meminfo;  // null: a left click instead of an update
    const char* text;
  };
  // The total is 2 GiB in kB. With 1048000 available, used is 1049152, about 50.03 percent, so the
  // text stays at 50. After the click, 524000 available gives 1573152 used, which still prints as
  // 1.5G, just like the 1572864 before it.
  const Step steps[] = {
      {"MemTotal: 2097152\nMemAvailable: 1048576\n", " 50%"},
      {"MemTotal: 2097152\nMemAvailable: 1048000\n", " 50%"},  // used moves, the percent stays
      {nullptr, "1.0G of 2.0G"},                               // the sizes of the last update
      {"MemTotal: 2097152\nMemAvailable: 524288\n", "1.5G of 2.0G"},
      {"MemTotal: 2097152\nMemAvailable: 524000\n", "1.5G of 2.0G"},
      {nullptr, " 75%"},
      {"MemTotal: 2097152\nMemAvailable: 2097152\n", "  0%"},
  };
  for (const auto& step : steps) {
    if (step.meminfo) {
      proc.write("meminfo", step.meminfo);
      EXPECT_TRUE(memory.update());
    } else {
      memory.on_click(1, 0, 0, 0);
    }
    const ModuleOutput shown = memory.output();
    EXPECT_EQ(shown.blocks.at(0).text, step.text) << step.text;
    // An assertion that stops the test, because the next line dereferences the pointer. The kept
    // output has to match output() after clicks as well as after updates.
    ASSERT_NE(memory.kept_output(), nullptr);
    EXPECT_EQ(*memory.kept_output(), shown) << step.text;
  }
}

TEST(MemoryModule, UnreadableFileKeepsTheFiguresAndStillAsksForARedraw) {
  test::TempDir proc;
  proc.write("meminfo", "MemTotal: 1000 kB\nMemAvailable: 600 kB\n");
  MemoryModule memory(config::MemoryConfig{}, proc.path());
  ASSERT_TRUE(memory.update());
  // The byte FF can't occur in UTF-8, so the whole read is refused and the earlier 400 used of
  // 1000, 40 percent, stays on show.
  proc.write("meminfo", "MemTotal: 1000 kB\nMemAvailable: \xFF kB\n");  // not text
  EXPECT_TRUE(memory.update());
  EXPECT_EQ(memory.output().blocks.at(0).text, "  40%");
  // Missing from the start: the figures stay 0.
  MemoryModule missing(config::MemoryConfig{}, proc.path() / "none");
  EXPECT_TRUE(missing.update());
  EXPECT_EQ(missing.output().blocks.at(0).text, "   0%");
}

TEST(MemoryModule, ColourAtTheThresholds) {
  struct Case {
    std::uint32_t percent;
    std::string warning_foreground;
    std::string critical_foreground;
    render::Color color;
  };
  const auto hex = [](const char* text) { return render::Color::from_hex(text); };
  // Both limits are inclusive: 80 already takes the warning colour and 95 the critical one. The
  // last two rows configure words instead of hex colours and expect fixed colours in their place.
  const Case cases[] = {
      {79, "#ffaa00", "#ff5555", hex("#98c379")},
      {80, "#ffaa00", "#ff5555", hex("#ffaa00")},
      {94, "#ffaa00", "#ff5555", hex("#ffaa00")},
      {95, "#ffaa00", "#ff5555", hex("#ff5555")},
      {100, "#ffaa00", "red", render::Color{1, 0, 0, 1}},
      {85, "amber", "#ff5555", render::Color{1, 0.85, 0, 1}},
  };
  for (const auto& c : cases) {
    test::TempDir proc;
    // With a total of 100, the available figure is simply 100 minus the wanted percentage. At 100
    // percent it is 0, which triggers the sum of free, buffers and cached; none of them is in the
    // file, so available stays 0 and used is 100.
    proc.write("meminfo",
               "MemTotal: 100 kB\nMemAvailable: " + std::to_string(100 - c.percent) + " kB\n");
    config::MemoryConfig config;
    config.warning_foreground = c.warning_foreground;
    config.critical_foreground = c.critical_foreground;
    MemoryModule memory(config, proc.path());
    memory.update();
    EXPECT_EQ(memory.output().blocks.at(0).style.foreground, c.color) << c.percent;
  }
}

TEST(MemoryModule, ReadsThisMachinesMeminfo) {
  MemoryModule memory(config::MemoryConfig{});
  EXPECT_TRUE(memory.update());
  const std::string text = memory.output().blocks.at(0).text;  // " {percent}%"
  // Drops the leading space and the percent sign, then the padding: "  75%" has five characters,
  // the three from index 1 are " 75", and trimming leaves 75.
  const auto percent = parse_u32(trim(std::string_view(text).substr(1, text.size() - 2)));
  ASSERT_TRUE(percent) << text;
  EXPECT_LE(*percent, 100u);
  EXPECT_EQ(text, " " + pad3(*percent) + "%");
  memory.on_click(1, 0, 0, 0);
  const std::string alt = memory.output().blocks.at(0).text;  // " {used}/{total}"
  EXPECT_EQ(alt.front(), ' ');
  EXPECT_NE(alt.find('/'), std::string::npos) << alt;
  EXPECT_TRUE(alt.ends_with("G") || alt.ends_with("M")) << alt;
}

}  // namespace
}  // namespace vindle::modules
