#include "modules/cpu.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "config/types.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace vindle::modules {
namespace {

const std::filesystem::path kProc = std::filesystem::path(VINDLE_TEST_DATA_DIR) / "proc";

render::Block gauge(std::string text, const char* color) {
  render::Block block{text_style(render::Color::from_hex(color)), std::move(text)};
  block.style.min_width = 70.0;
  return block;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CpuTimes, ParsesTheAggregateLine) {
  struct Case {
    std::string text;
    CpuTimes times;
  };
  const Case cases[] = {
      {"cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 1 1 1 1 1 1 1 1\n", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"cpu 1 2 3 4 5 6 7", {1, 2, 3, 4, 5, 6, 7, 0}},  // no steal
      {"cpu 1 2 3 4 5 6 7\r\ncpu0 9 9 9 9 9 9 9 9\n", {1, 2, 3, 4, 5, 6, 7, 0}},
      {"cpu +1 x 3 - 5 + 7 99999999999999999999", {1, 0, 3, 0, 5, 0, 7, 0}},
      {"cpu 1 2 3 4 5 6", {}},       // too few pieces
      {"cpu0 1 2 3 4 5 6 7 8", {}},  // not the aggregate line
      {"CPU 1 2 3 4 5 6 7 8", {}},
      {"\ncpu 1 2 3 4 5 6 7 8", {}},  // empty first line
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cpu_times(c.text), c.times) << c.text;
}

TEST(CpuTimes, InstantLoadOfAnInterval) {
  const CpuTimes start{100, 0, 100, 700, 100, 0, 0, 0};  // total 1000, busy 200
  struct Case {
    CpuTimes now;
    std::uint32_t instant;
  };
  const Case cases[] = {
      {{350, 0, 100, 1200, 100, 0, 0, 0}, 33},  // 250 busy of 750: 33.3 truncated
      {{100, 0, 100, 800, 100, 0, 0, 0}, 0},    // idle only
      {{100, 0, 199, 700, 100, 0, 0, 0}, 100},
      {start, 0},                               // total did not grow
      {{}, 0},                                  // failed reading
      {{100, 0, 100, 700, 100, 1, 0, 0}, 100},  // one busy tick
      {{0, 0, 0, 1200, 0, 0, 0, 0}, 0},         // busy shrank: not negative
      {{2000, 0, 100, 0, 0, 0, 0, 0}, 172},     // bogus: 1900 busy of 1100
  };
  for (const auto& c : cases) EXPECT_EQ(instant_usage(start, c.now), c.instant);
  // After a failed reading the next good one measures the load since boot.
  EXPECT_EQ(instant_usage({}, start), 20u);
}

TEST(SmoothedUsage, ShowsTheAverageInStepsOfThree) {
  struct Case {
    SmoothedUsage before;
    std::uint32_t instant;
    bool changed;
    std::uint32_t usage;
  };
  const Case cases[] = {
      {{0.0, 0}, 24, false, 0},                                 // 2.4 rounds to 2
      {{0.0, 0}, 25, true, 3},                                  // 2.5 rounds away from zero to 3
      {{42.0, 41}, 48, false, 41},                              // 42.6 shows 43: only 2 away
      {{42.0, 40}, 48, true, 43},  {{50.0, 50}, 20, true, 47},  // downwards as well
      {{50.0, 50}, 30, false, 50},
  };
  for (const auto& c : cases) {
    SmoothedUsage usage = c.before;
    EXPECT_EQ(usage.add(c.instant), c.changed) << c.before.average << " " << c.instant;
    EXPECT_EQ(usage.usage, c.usage) << c.before.average << " " << c.instant;
  }

  // A jump from idle to a steady full load.
  SmoothedUsage usage;
  const double averages[] = {10, 19, 27.1, 34.39};
  const std::uint32_t shown[] = {10, 19, 27, 34};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(usage.add(100));
    EXPECT_DOUBLE_EQ(usage.average, averages[i]);
    EXPECT_EQ(usage.usage, shown[i]);
  }
}

TEST(CpuModule, MeasuresBetweenReadingsOfItsStatFile) {
  test::TempDir proc;
  proc.write("stat", read_text(kProc / "desktop/stat"));
  CpuModule cpu(config::CpuConfig{}, proc.path());
  EXPECT_EQ(cpu.name(), "cpu");
  EXPECT_EQ(cpu.interval(), 2000u);
  EXPECT_EQ(cpu.output().blocks, std::vector{gauge("   0%", "#5294e2")});

  // 250 busy ticks out of 1000: instant 25, average 2.5, shown 3.
  proc.write("stat", read_text(kProc / "desktop_later/stat"));
  EXPECT_TRUE(cpu.update());
  EXPECT_EQ(cpu.output().blocks, std::vector{gauge("   3%", "#5294e2")});

  // Same reading again: instant 0, average 2.25, shown 2, too close to move.
  EXPECT_FALSE(cpu.update());
  EXPECT_EQ(cpu.output().blocks.at(0).text, "   3%");
}

TEST(CpuModule, UnreadableOrMalformedStatReadsAsZeros) {
  EXPECT_EQ(CpuModule(config::CpuConfig{}, kProc / "broken").read_cpu_times(), CpuTimes{});
  EXPECT_EQ(CpuModule(config::CpuConfig{}, kProc / "missing").read_cpu_times(), CpuTimes{});
  EXPECT_EQ(CpuModule(config::CpuConfig{}, kProc / "old_kernel").read_cpu_times(),
            (CpuTimes{100, 0, 50, 800, 50, 0, 0, 0}));

  // A failed reading gives instant 0; the next good one measures since boot (132000 busy ticks
  // of 936000: 14 %, average 1.4) and the one after that the 25 % of the interval.
  test::TempDir proc;
  proc.write("stat", read_text(kProc / "desktop/stat"));
  CpuModule cpu(config::CpuConfig{}, proc.path());
  proc.write("stat", "cpu 1 2 3 4 5 6 7 \xFF\n");  // not text: unreadable
  EXPECT_FALSE(cpu.update());
  EXPECT_EQ(cpu.read_cpu_times(), CpuTimes{});
  proc.write("stat", read_text(kProc / "desktop/stat"));
  EXPECT_FALSE(cpu.update());
  proc.write("stat", read_text(kProc / "desktop_later/stat"));
  EXPECT_TRUE(cpu.update());  // 1.4 * 0.9 + 2.5 = 3.76: shown 4
  EXPECT_EQ(cpu.output().blocks.at(0).text, "   4%");
}

TEST(CpuModule, ColourAtTheThresholds) {
  struct Case {
    std::uint32_t usage;
    std::uint32_t warning;
    std::uint32_t critical;
    std::string warning_foreground;
    std::string critical_foreground;
    render::Color color;
  };
  const auto hex = [](const char* text) { return render::Color::from_hex(text); };
  const Case cases[] = {
      {4, 5, 8, "#ffaa00", "#ff5555", hex("#5294e2")},
      {5, 5, 8, "#ffaa00", "#ff5555", hex("#ffaa00")},
      {7, 5, 8, "#123456", "#ff5555", hex("#123456")},
      {8, 5, 8, "#ffaa00", "#ff5555", hex("#ff5555")},
      {10, 5, 8, "#ffaa00", "not a colour", render::Color{1, 0, 0, 1}},
      {6, 5, 8, "not a colour", "#ff5555", render::Color{1, 0.85, 0, 1}},
      {5, 9, 4, "#ffaa00", "#ff5555", hex("#ff5555")},  // critical is tested first
  };
  for (const auto& c : cases) {
    // One interval of 100 ticks with 10 x usage busy ones: instant 10 x usage, average usage.
    test::TempDir proc;
    proc.write("stat", "cpu 0 0 0 1000 0 0 0 0\n");
    config::CpuConfig config;
    config.format = "{usage}";
    config.warning_threshold = c.warning;
    config.critical_threshold = c.critical;
    config.warning_foreground = c.warning_foreground;
    config.critical_foreground = c.critical_foreground;
    CpuModule cpu(config, proc.path());
    proc.write("stat", "cpu " + std::to_string(c.usage * 10) + " 0 0 " +
                           std::to_string(1100 - c.usage * 10) + " 0 0 0 0\n");
    ASSERT_TRUE(cpu.update());
    const auto blocks = cpu.output().blocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, (c.usage < 10 ? "  " : " ") + std::to_string(c.usage));
    EXPECT_EQ(blocks[0].style.foreground, c.color) << c.usage;
  }
}

TEST(CpuModule, ReadsThisMachinesProcStat) {
  CpuModule cpu(config::CpuConfig{});
  EXPECT_GT(cpu.read_cpu_times().total(), 0u);
  cpu.update();
  const auto blocks = cpu.output().blocks;
  ASSERT_EQ(blocks.size(), 1u);
  const std::string& text = blocks[0].text;  // " {usage}%"
  const auto usage = parse_u32(trim(std::string_view(text).substr(1, text.size() - 2)));
  ASSERT_TRUE(usage) << text;
  EXPECT_EQ(text, " " + pad3(*usage) + "%");
}

}  // namespace
}  // namespace vindle::modules
