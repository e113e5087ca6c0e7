/*
 * Checks how a battery directory is found, how an icon and a status are chosen, and how the module
 * turns both readings into one styled block. Most tests walk a table of cases, reading either
 * fixed trees under kSupplies or a temporary tree that the test rewrites as it goes. A module is
 * built on a class directory, update() takes in the capacity and status files, and output() then
 * shows the result. Readings carry over between updates, so the last two tests depend on the order
 * of their writes and updates.
 */
#include "modules/battery.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

namespace fs = std::filesystem;
// Each subdirectory plays the class directory of one machine. The build must define
// VINDLE_TEST_DATA_DIR as an absolute path, or the absolute device case below would test a
// relative one.
const fs::path kSupplies = fs::path(VINDLE_TEST_DATA_DIR) / "power_supply";

render::Color hex(const char* text) { return render::Color::from_hex(text); }

TEST(BatteryFinder, AutoDetectsOrTakesTheNamedDevice) {
  struct Case {
    std::string tree;
    std::string device;
    // Left empty when the search must give nothing; otherwise it is joined to the tree, so the
    // whole path is compared and not just the name.
    std::optional<std::string> found;  // relative to the tree
  };
  const Case cases[] = {
      {"charging", "auto", "BAT0"},     // the mains adapter is skipped
      {"two", "auto", "CMB_Battery1"},  // "battery" in the name wins
      {"none", "auto", std::nullopt},   // "battery" type, no capacity, mains
      {"named", "ups", "ups"},          // no type check for a named device
      {"named", "BAT9", std::nullopt},   {"named", "Auto", std::nullopt},  // only "auto" detects
      {"missing", "auto", std::nullopt},  // the class directory cannot be listed
  };
  for (const auto& c : cases) {
    const auto root = kSupplies / c.tree;
    const auto expected = c.found ? std::optional(root / *c.found) : std::nullopt;
    EXPECT_EQ(find_battery(c.device, root), expected) << c.tree << " " << c.device;
  }
  // An absolute device replaces the class directory.
  const auto absolute = kSupplies / "full/BAT0";
  // The class directory passed here holds no battery, so the result can only come from the device
  // path.
  EXPECT_EQ(find_battery(absolute.string(), kSupplies / "none"), absolute);
}

// The whole message list is compared, so a failed search or a named device that logged anything
// would break the test. The capture must exist before the first search.
TEST(BatteryFinder, LogsTheDetectedBatteryOnly) {
  log::Capture capture;
  find_battery("auto", kSupplies / "two");
  find_battery("auto", kSupplies / "none");
  find_battery("ups", kSupplies / "named");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"Battery: auto-detected " +
                                     (kSupplies / "two/CMB_Battery1").string()});
}

TEST(BatteryFinder, KeepsTheListingOrderAndAcceptsACapacityDirectory) {
  test::TempDir root;
  for (const char* name : {"BAT0", "BAT1", "BAT2", "BAT3"}) {
    root.write(std::string(name) + "/type", "Battery\n");
    root.write(std::string(name) + "/capacity", "50\n");
  }
  // The order of a directory listing is unspecified, so the expected winner is taken from a
  // listing made here instead of assuming BAT0. None of the four names contains "battery", which
  // would take precedence over the order.
  std::vector<fs::path> listed;
  for (const auto& entry : fs::directory_iterator(root.path())) listed.push_back(entry.path());
  EXPECT_EQ(find_battery("auto", root.path()), listed.front());

  test::TempDir other;
  // Blanks around the type are ignored. The capacity entry only has to exist for detection: here
  // it is a directory, which could not be read as a number.
  other.write("BAT0/type", "\t Battery \n");
  fs::create_directory(other.path() / "BAT0/capacity");
  EXPECT_EQ(find_battery("auto", other.path()), other.path() / "BAT0");
}

// The icon is the one with the smallest threshold not below the capacity: 11 passes 10 and takes
// 25, "low". Above every threshold the largest is used, so 101 still gives "full".
TEST(BatteryIcon, SameChoiceForSortedAndUnsortedLists) {
  const std::vector<config::BatteryIcon> sorted = {
      {10, "empty"}, {25, "low"}, {50, "half"}, {75, "most"}, {100, "full"}};
  const std::vector<config::BatteryIcon> unsorted = {
      {75, "most"}, {10, "empty"}, {100, "full"}, {50, "half"}, {25, "low"}};
  struct Case {
    std::uint32_t capacity;
    std::string icon;
  };
  // 4000000000 fits in 32 unsigned bits but not in signed ones, where it would turn negative and
  // pick "empty".
  const Case cases[] = {{0, "empty"},  {10, "empty"}, {11, "low"},          {25, "low"},
                        {49, "half"},  {50, "half"},  {74, "most"},         {76, "full"},
                        {100, "full"}, {101, "full"}, {4000000000u, "full"}};
  for (const auto& c : cases) {
    EXPECT_EQ(battery_icon(sorted, c.capacity), c.icon) << c.capacity;
    EXPECT_EQ(battery_icon(unsorted, c.capacity), c.icon) << c.capacity;
  }

  // Equal thresholds: the first listed one matches, and above every threshold the last listed
  // of the largest, as in the list sorted stably by threshold.
  const std::vector<config::BatteryIcon> ties = {{80, "b"}, {20, "x"}, {80, "c"}, {20, "y"}};
  // With 5 both 20s qualify and the first, "x", wins; with 50 the first 80 gives "b"; 90 is above
  // all, so the last 80 gives "c". An empty list gives an empty icon.
  EXPECT_EQ(battery_icon(ties, 5), "x");
  EXPECT_EQ(battery_icon(ties, 50), "b");
  EXPECT_EQ(battery_icon(ties, 90), "c");
  EXPECT_EQ(battery_icon({}, 50), "");
}

TEST(BatteryModule, PatternAndColourFollowTheState) {
  config::BatteryConfig config;
  config.format_charging = "+{percent}%";
  config.format_discharging = "{icon}{percent}%";
  config.format_full = "full {percent}";
  // Listed from high to low on purpose of the lookup: 42 must still find 50, "H", and 90 must find
  // 100, "F".
  config.icons = {{100, "F"}, {50, "H"}, {10, "E"}};
  struct Case {
    std::string tree;
    std::string device;
    std::string text;
    render::Color color;
  };
  // The percentage is padded to three columns, hence "+ 67%" but "full 100". A full battery has
  // its own pattern yet shares the discharging colour.
  const Case cases[] = {
      {"charging", "auto", "+ 67%", hex("#98c379")},
      {"discharging", "auto", "H 42%", hex("#e5c07b")},
      {"full", "auto", "full 100", hex("#e5c07b")},
      {"unknown", "auto", "E  0%", hex("#ff5555")},  // capacity "n/a" reads as 0
      {"named", "ups", "F 90%", hex("#e5c07b")},     // "Not charging"
      {"two", "auto", "+ 30%", hex("#98c379")},
  };
  for (const auto& c : cases) {
    config.device = c.device;
    BatteryModule battery(config, kSupplies / c.tree);
    EXPECT_TRUE(battery.update());
    render::Block expected{text_style(c.color), c.text};
    // Whole blocks are compared, so the minimum width has to be set here too; it is the same for
    // every text.
    expected.style.min_width = 70.0;
    EXPECT_EQ(battery.output().blocks, std::vector{expected}) << c.tree;
  }
}

TEST(BatteryModule, StatusTexts) {
  struct Case {
    std::string text;
    BatteryStatus status;
  };
  // The match is exact and case-sensitive, and any other text falls back to Unknown.
  const Case cases[] = {
      {"Charging", BatteryStatus::Charging}, {"Discharging", BatteryStatus::Discharging},
      {"Full", BatteryStatus::Full},         {"Not charging", BatteryStatus::NotCharging},
      {"Unknown", BatteryStatus::Unknown},   {"charging", BatteryStatus::Unknown},
      {"Weird", BatteryStatus::Unknown}};
  for (const auto& c : cases) EXPECT_EQ(parse_battery_status(c.text), c.status) << c.text;
}

TEST(BatteryModule, LowColourAtTheThreshold) {
  struct Case {
    std::string tree;  // charging 67 %, discharging 42 %
    std::uint32_t low_threshold;
    std::string low_foreground;
    render::Color color;
  };
  // The threshold itself counts as low: 42 is low at 42 but not at 41. Charging overrides it, so
  // 67 stays green even at 100. A colour that cannot be parsed, "low", gives plain red, which
  // differs from #ff5555 and so shows that the fallback was used.
  const Case cases[] = {
      {"discharging", 42, "#ff5555", hex("#ff5555")},
      {"discharging", 41, "#ff5555", hex("#e5c07b")},
      {"discharging", 42, "#0000ff", hex("#0000ff")},
      {"discharging", 42, "low", render::Color{1, 0, 0, 1}},
      {"charging", 100, "#ff5555", hex("#98c379")},
  };
  for (const auto& c : cases) {
    config::BatteryConfig config;
    config.low_threshold = c.low_threshold;
    config.low_foreground = c.low_foreground;
    BatteryModule battery(config, kSupplies / c.tree);
    battery.update();
    EXPECT_EQ(battery.output().blocks.at(0).style.foreground, c.color)
        << c.tree << " " << c.low_threshold;
  }
}

// Both a search that finds nothing and a named device that is absent end in an empty block list,
// while update() still returns true.
TEST(BatteryModule, NoBatteryTakesNoRoomButAsksForRedraws) {
  for (const char* device : {"auto", "BAT7"}) {
    config::BatteryConfig config;
    config.device = device;
    BatteryModule battery(config, kSupplies / "none");
    EXPECT_EQ(battery.name(), "battery");
    EXPECT_EQ(battery.interval(), 30000u);
    EXPECT_TRUE(battery.update());
    EXPECT_TRUE(battery.output().blocks.empty());
  }
}

// The block is made anew only when the capacity or the status changes: each update shows what
// its files say now.
TEST(BatteryModule, FollowsItsFilesFromUpdateToUpdate) {
  test::TempDir root;
  config::BatteryConfig config;
  // A named device needs no type file, so only capacity and status are written.
  config.device = "BAT0";
  config.format_charging = "+{percent}";
  config.format_full = "={percent}";
  config.format_discharging = "-{percent}";
  root.write("BAT0/capacity", "50\n");
  root.write("BAT0/status", "Discharging\n");
  BatteryModule battery(config, root.path());
  struct Step {
    const char* capacity;
    const char* status;
    const char* text;
    const char* color;
  };
  // Successive steps change the status alone, then nothing, then the capacity alone, so a missed
  // change in either file would show as stale text. At 10 the low colour applies to "Not charging"
  // and "Full" alike, while the pattern still follows the status.
  const Step steps[] = {
      {"50\n", "Discharging\n", "- 50", "#e5c07b"},  {"50\n", "Charging\n", "+ 50", "#98c379"},
      {"50\n", "Charging\n", "+ 50", "#98c379"},     {"51\n", "Charging\n", "+ 51", "#98c379"},
      {"10\n", "Not charging\n", "- 10", "#ff5555"}, {"10\n", "Full\n", "= 10", "#ff5555"},
  };
  for (const auto& step : steps) {
    root.write("BAT0/capacity", step.capacity);
    root.write("BAT0/status", step.status);
    // True is expected even for the third step, where neither reading changed.
    EXPECT_TRUE(battery.update());
    const auto blocks = battery.output().blocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, step.text);
    EXPECT_EQ(blocks[0].style.foreground, hex(step.color)) << step.text;
  }
}

TEST(BatteryModule, KeepsItsLastReadingsWhenFilesAreUnreadable) {
  test::TempDir root;
  root.write("BAT0/type", "Battery\n");
  // A leading plus sign is accepted: this reads as 55.
  root.write("BAT0/capacity", "+55\n");
  root.write("BAT0/status", "Charging\n");
  BatteryModule battery(config::BatteryConfig{}, root.path());

  // Before the first update: 0 % with the discharging pattern and the low colour.
  render::Block expected{text_style(hex("#ff5555")), "   0%"};
  expected.style.min_width = 70.0;
  // The output is usable before any update and already holds a block.
  EXPECT_EQ(battery.output().blocks, std::vector{expected});

  ASSERT_TRUE(battery.update());
  EXPECT_EQ(battery.output().blocks.at(0).text, "  55%");
  // The byte 0xFF never occurs in valid UTF-8. Both files fail this way, so 55 and the charging
  // colour must survive together.
  root.write("BAT0/capacity", "\xFF\n");  // not text: unreadable
  root.write("BAT0/status", "Discharging\xFF\n");
  EXPECT_TRUE(battery.update());
  EXPECT_EQ(battery.output().blocks.at(0).text, "  55%");
  EXPECT_EQ(battery.output().blocks.at(0).style.foreground, hex("#98c379"));

  // Readable text that is not a number is no read failure: the capacity becomes 0 instead of
  // staying at 55.
  root.write("BAT0/capacity", "abc\n");
  root.write("BAT0/status", "Discharging\n");
  battery.update();
  EXPECT_EQ(battery.output().blocks.at(0).text, "   0%");
}

}  // namespace
}  // namespace vindle::modules
