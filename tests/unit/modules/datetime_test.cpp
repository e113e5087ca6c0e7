// The clock: strftime patterns, when it asks for a redraw, and the pattern a left click selects.

#include "modules/datetime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace vindle::modules {
namespace {

// 2023-11-14 22:13:20 UTC, a Tuesday.
constexpr std::time_t kTime = 1700000000;

class DatetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in a process of its own under CTest; a fixed zone keeps the texts stable.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  static std::tm utc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
  }

  // A module whose clock reads `now`.
  static DatetimeModule module(const config::DatetimeConfig& config, const std::time_t& now) {
    return DatetimeModule(config, [&now] { return now; });
  }

  // An update at a moment of the clock: whether it reports a change, and the text after it.
  struct Step {
    std::time_t at;
    bool changed;
    const char* text;
  };
  // Sets the clock `now` of `m` to each step's moment in turn and updates.
  static void expect_steps(DatetimeModule& m, std::time_t& now, std::span<const Step> steps) {
    for (const auto& step : steps) {
      now = step.at;
      EXPECT_EQ(m.update(), step.changed) << step.at - kTime;
      EXPECT_EQ(text(m), step.text) << step.at - kTime;
    }
  }

  static std::string text(const DatetimeModule& m) {
    const auto out = m.output();
    EXPECT_EQ(out.blocks.size(), 1u);
    return out.blocks.empty() ? "<none>" : out.blocks[0].text;
  }
};

TEST_F(DatetimeTest, FormatsPatterns) {
  const std::string long_pattern(3000, 'x');
  const struct {
    std::string pattern;
    std::string expected;
  } cases[] = {
      {" %a %b %d   %H:%M", " Tue Nov 14   22:13"},
      {" %Y-%m-%d   %H:%M:%S", " 2023-11-14   22:13:20"},
      {"%-d %e %P %j", "14 14 pm 318"},
      {"plain text", "plain text"},
      {"", ""},
      {"%Q|%", "%Q|%"},  // conversions the C library does not know come out as written
      {std::string("a\0%Y\0", 5), std::string("a\0"
                                              "2023\0",
                                              7)},
      {long_pattern + "%Y", long_pattern + "2023"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time(c.pattern, utc(kTime)), c.expected) << c.pattern.substr(0, 40);
  }
  // A pattern whose text outgrows any first buffer guess.
  std::string many;
  for (int i = 0; i < 500; ++i) many += "%c";
  EXPECT_EQ(format_time(many, utc(kTime)).size(),
            500 * std::string("Tue Nov 14 22:13:20 2023").size());
}

TEST_F(DatetimeTest, RedrawsOnlyWhenTheTextChanges) {
  std::time_t now = kTime;
  auto m = module(config::DatetimeConfig{}, now);
  EXPECT_EQ(m.name(), "datetime");
  EXPECT_EQ(m.interval(), 1000u);
  EXPECT_EQ(text(m), "");  // a block, empty, before the first update

  EXPECT_TRUE(m.update());
  EXPECT_EQ(text(m), " Tue Nov 14   22:13");
  now += 30;  // 22:13:50
  EXPECT_FALSE(m.update());
  now += 10;  // 22:14:00
  EXPECT_TRUE(m.update());
  EXPECT_EQ(text(m), " Tue Nov 14   22:14");
}

// The text is a function of the second: it is formatted once per second the clock shows, and
// every update still shows the text of the time it reads.
TEST_F(DatetimeTest, ASecondsClockChangesWithEverySecond) {
  std::time_t now = kTime;
  config::DatetimeConfig config;
  config.format = "%H:%M:%S";
  auto m = module(config, now);
  const Step steps[] = {
      {kTime, true, "22:13:20"},      {kTime, false, "22:13:20"},
      {kTime + 1, true, "22:13:21"},  {kTime + 1, false, "22:13:21"},
      {kTime + 61, true, "22:14:21"}, {kTime - 1, true, "22:13:19"},  // the clock was set back
      {kTime - 1, false, "22:13:19"},
  };
  expect_steps(m, now, steps);
  // A click within the same second shows the other pattern at once.
  m.on_click(1, 0, 0, 0);
  EXPECT_EQ(text(m), " 2023-11-14   22:13:19");
  EXPECT_FALSE(m.update());
  m.on_click(1, 0, 0, 0);
  EXPECT_EQ(text(m), "22:13:19");
}

TEST_F(DatetimeTest, KnowsTheNextMomentItsTextCanChange) {
  // kTime is 22:13:20 UTC; in the zone five and a half hours east it is 03:43:20.
  const struct {
    const char* zone;
    std::string pattern;
    std::time_t at;
    std::time_t next;
  } cases[] = {
      {"UTC", " %a %b %d   %H:%M", kTime, kTime + 40},      // 22:14:00
      {"UTC", "%H:%M", kTime + 39, kTime + 40},             // the last second of the minute
      {"UTC", "%H:%M", kTime + 40, kTime + 100},            // on the minute: the next one
      {"UTC", "%H:%M:%S", kTime, kTime + 1},                // seconds: every second
      {"UTC", "%T", kTime, kTime + 1},                      // seconds inside a conversion
      {"UTC", "%-d %_H %P %j %Z %%", kTime, kTime + 2800},  // date and hour: 23:00:00
      {"UTC", "%Y-%m-%d", kTime, kTime + 2800},             // a date alone: looked at hourly
      {"UTC", "plain", kTime, kTime + 2800},                // nothing that changes
      {"UTC", "%Q", kTime, kTime + 1},                      // unknown: every second
      {"UTC", "%H:%", kTime, kTime + 1},                    // cut short: every second
      {"IST-5:30", "%d %H", kTime, kTime + 1000},           // 04:00:00 there
      {"IST-5:30", "%OM", kTime, kTime + 40},               // modified minutes
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(next_text_change(c.pattern, c.at) - c.at, c.next - c.at)
        << c.zone << " " << c.pattern;
  }
}

// The text stays until its next possible change, unless the clock is set back before the moment
// it was formatted.
TEST_F(DatetimeTest, AMinuteClockFormatsAgainOnlyWhenItsTextCanChange) {
  std::time_t now = kTime;
  config::DatetimeConfig config;
  config.format = "%H:%M";
  auto m = module(config, now);
  const Step steps[] = {
      {kTime, true, "22:13"},        {kTime + 39, false, "22:13"},  // 22:13:59
      {kTime + 40, true, "22:14"},   {kTime + 99, false, "22:14"},  // 22:14:59
      {kTime - 60, true, "22:12"},                                  // set back a minute
      {kTime - 21, false, "22:12"},  {kTime - 20, true, "22:13"},   // on to 22:13:00
      {kTime + 3600, true, "23:13"},                                // set forward
  };
  expect_steps(m, now, steps);
}

TEST_F(DatetimeTest, LeftClickTogglesThePatternAtOnce) {
  std::time_t now = kTime;
  auto m = module(config::DatetimeConfig{}, now);
  ASSERT_TRUE(m.update());

  m.on_click(1, 0, 10, 10);
  EXPECT_EQ(text(m), " 2023-11-14   22:13:20");
  // Nothing a wheel step or another button does changes the pattern or the text.
  for (std::uint8_t button : {2, 3, 8}) m.on_click(button, 0, 0, 0);
  m.on_scroll(true, 0, 0, 0);
  m.on_scroll(false, 0, 0, 0);
  EXPECT_EQ(text(m), " 2023-11-14   22:13:20");
  EXPECT_FALSE(m.update());

  m.on_click(1, 3, -1, -1);
  EXPECT_EQ(text(m), " Tue Nov 14   22:13");
}

TEST_F(DatetimeTest, EmptyPatternNeverRedraws) {
  std::time_t now = kTime;
  config::DatetimeConfig config;
  config.format = "";
  config.interval = 7;
  auto m = module(config, now);
  EXPECT_EQ(m.interval(), 7000u);
  EXPECT_FALSE(m.update());
  now += 3600;
  EXPECT_FALSE(m.update());
  const auto out = m.output();
  ASSERT_EQ(out.blocks.size(), 1u);
  EXPECT_EQ(out.blocks[0], (render::Block{text_style(render::Color::from_hex("#e0e0e0")), ""}));
}

TEST_F(DatetimeTest, ReadsTheLocalTimeZone) {
  setenv("TZ", "IST-5:30", 1);  // five and a half hours east of UTC, no daylight saving
  std::time_t now = kTime;
  config::DatetimeConfig config;
  config.format = "%H:%M %Z";
  auto m = module(config, now);
  ASSERT_TRUE(m.update());
  EXPECT_EQ(text(m), "03:43 IST");
}

}  // namespace
}  // namespace vindle::modules
