// Numbers out of the range their key allows, read through the real Lua and TOML readers: each is
// refused with a message naming it and its range, and takes the built-in default (start-up) or
// the running configuration's value (reload); the rest of the configuration stays as read.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/loader.hpp"
#include "daemon/refused_values.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vindle::daemon {
namespace {

using config::BarConfig;

// One row of the table that the start-up test and the reload test both walk. A row has at least
// one of the two spellings, and read_each skips a reader whose text is empty, so a row gives one
// or two configurations.
struct Case {
  std::string key;
  // Pasted into a Lua table constructor after `height = 40, `, so it has to be a list of fields,
  // not a whole script.
  std::string lua;   // fields of vyx.bar; empty where the Lua reader does not read the key
  // Pasted after a `height = 40` line, so it may open tables of its own but must not set height a
  // second time.
  std::string toml;  // the TOML document; empty where the TOML reader refuses the whole file
  // Compared as a whole, so the way the number is printed counts: 1e300 has to appear as 1e+300.
  std::string message;
  // Whether two configurations have the same value at `key`.
  std::function<bool(const BarConfig&, const BarConfig&)> same;
};

// Whether two configurations have the same value where `at` reads it.
template <class At>
std::function<bool(const BarConfig&, const BarConfig&)> same(At at) {
  // The accessor is copied into the closure, which therefore outlives this call. Values are
  // compared with ==, and NaN is unequal to itself: a NaN left in place counts as different from
  // any fallback. An accessor that returns a list or a background compares it whole, so one bad
  // font size in `fonts` means that the entire list has to come from the fallback.
  return [at](const BarConfig& a, const BarConfig& b) { return at(a) == at(b); };
}

// The script "s", or what a script table leaving every key out gets when there is none.
const config::ScriptConfig& script_s(const BarConfig& c) {
  // Static because a reference to it is returned. The other result refers into `c`, so it is good
  // only as long as that configuration lives.
  static const config::ScriptConfig unset;
  // A fallback may have no script "s" at all. A refused interval is then compared with the
  // interval of a default ScriptConfig instead of failing on a missing entry.
  const auto it = c.modules.script.find("s");
  return it != c.modules.script.end() ? it->second : unset;
}

// Built on the first call and shared by both tests. A key does not identify a row: `fonts`,
// `background` and `height`, among others, appear more than once, with different numbers or
// readers.
const std::vector<Case>& cases() {
  // Values stand in the order key, Lua, TOML, message, comparison. Lua has no literal for NaN or
  // infinity, so those rows compute them (0/0, 1/0, math.huge) where TOML writes nan and inf. Both
  // 0/0 and -(0/0) expect plain "nan", so the sign of a NaN must not reach the message. A new row
  // also needs a valid, non-default value for its key in kRunning, or the reload test stops at it.
  static const std::vector<Case> all = {
      {"padding.left", "padding = { left = 0/0 }", "padding = { left = nan }",
       "Invalid number nan: must be from 0 to 1000",
       same([](const BarConfig& c) { return c.padding.left; })},
      {"padding.top", "padding = { top = -5 }", "padding = { top = -5 }",
       "Invalid number -5: must be from 0 to 1000",
       same([](const BarConfig& c) { return c.padding.top; })},
      {"margin.right", "margin = { right = math.huge }", "margin = { right = inf }",
       "Invalid number inf: must be from 0 to 1000",
       same([](const BarConfig& c) { return c.margin.right; })},
      {"opacity", "", "opacity = nan", "Invalid number nan: must be a finite number",
       same([](const BarConfig& c) { return c.opacity; })},
      {"fonts", R"(fonts = { "DejaVu Sans Mono:size=500" })",
       R"(fonts = ["DejaVu Sans Mono:size=500"])",
       R"(Invalid font size 500 in "DejaVu Sans Mono:size=500": must be from 1 to 200)",
       same([](const BarConfig& c) { return c.fonts; })},
      {"fonts", R"(fonts = { "Sans", "DejaVu Sans 0" })", R"(fonts = ["Sans", "DejaVu Sans 0"])",
       R"(Invalid font size 0 in "DejaVu Sans 0": must be from 1 to 200)",
       same([](const BarConfig& c) { return c.fonts; })},
      {"background",
       R"(background = { type = "gradient", stops = { { position = 2, color = "#000" } } })",
       R"(background = { type = "gradient", stops = [[2.0, "#000"]] })",
       "Invalid gradient stop position 2: must be from 0 to 1",
       same([](const BarConfig& c) { return c.background; })},
      {"background", R"(background = { type = "radial", stops = {}, radius = -1 })",
       R"(background = { type = "radial", stops = [], radius = -1.0 })",
       "Invalid gradient radius -1: must be from 0 to 100",
       same([](const BarConfig& c) { return c.background; })},
      {"shadow", "shadow = { blur = -1 }", "shadow = { blur = -1 }",
       "Invalid shadow blur -1: must be from 0 to 1000",
       same([](const BarConfig& c) { return c.shadow; })},
      {"animations.duration", "animations = { duration = 600000 }",
       "animations = { duration = 600000 }", "Invalid number 600000: must be from 0 to 10000",
       same([](const BarConfig& c) { return c.animations.duration; })},
      {"modules.workspaces.font_size", "", "[modules.workspaces]\nfont_size = nan",
       "Invalid number nan: must be from 1 to 200",
       same([](const BarConfig& c) { return c.modules.workspaces.font_size; })},
      {"modules.workspaces.focused.underline",
       R"(modules = { workspaces = { focused = { underline = { width = math.huge } } } })",
       "[modules.workspaces]\nfocused = { underline = { width = inf, color = \"#fff\" } }",
       "Invalid underline width inf: must be from 0 to 1000",
       same([](const BarConfig& c) { return c.modules.workspaces.focused.underline; })},
      {"modules.window_title.max_length", "modules = { window_title = { max_length = 0 } }",
       "[modules.window_title]\nmax_length = 0", "Invalid number 0: must be at least 1",
       same([](const BarConfig& c) { return c.modules.window_title.max_length; })},
      {"modules.cpu.interval", "modules = { cpu = { interval = 0 } }",
       "[modules.cpu]\ninterval = 0", "Invalid number 0: must be at least 1",
       same([](const BarConfig& c) { return c.modules.cpu.interval; })},
      {"modules.memory.critical_threshold", "modules = { memory = { critical_threshold = 250 } }",
       "[modules.memory]\ncritical_threshold = 250", "Invalid number 250: must be from 0 to 100",
       same([](const BarConfig& c) { return c.modules.memory.critical_threshold; })},
      {"modules.battery.icons",
       R"(modules = { battery = { icons = { { threshold = 150, icon = "x" } } } })",
       "[modules.battery]\nicons = [[150, \"x\"]]",
       "Invalid icon threshold 150: must be from 0 to 100",
       same([](const BarConfig& c) { return c.modules.battery.icons; })},
      {"modules.pulseaudio.scroll_step", "modules = { pulseaudio = { scroll_step = 0 } }",
       "[modules.pulseaudio]\nscroll_step = 0", "Invalid number 0: must be from 1 to 100",
       same([](const BarConfig& c) { return c.modules.pulseaudio.scroll_step; })},
      {"modules.tray.icon_size", "modules = { tray = { icon_size = 100000 } }",
       "[modules.tray]\nicon_size = 100000", "Invalid number 100000: must be from 1 to 512",
       same([](const BarConfig& c) { return c.modules.tray.icon_size; })},
      {"modules.tray.spacing", "modules = { tray = { spacing = -40 } }",
       "[modules.tray]\nspacing = -40", "Invalid number -40: must be from 0 to 1000",
       same([](const BarConfig& c) { return c.modules.tray.spacing; })},
      {"modules.tray.padding.left", "modules = { tray = { padding = { left = 1e300 } } }",
       "[modules.tray]\npadding = { left = 1e300 }",
       "Invalid number 1e+300: must be from 0 to 1000",
       same([](const BarConfig& c) { return c.modules.tray.padding.left; })},
      {"modules.status.critical_threshold_load", "",
       "[modules.status]\ncritical_threshold_load = -inf",
       "Invalid number -inf: must be from 0 to 10000",
       same([](const BarConfig& c) { return c.modules.status.critical_threshold_load; })},
      {"modules.script.s.interval",
       R"(modules = { script = { s = { exec = "true", interval = 0 } } })",
       "[modules.script.s]\nexec = \"true\"\ninterval = 0", "Invalid number 0: must be at least 1",
       same([](const BarConfig& c) { return script_s(c).interval; })},
      {"modules.script.s.font_size",
       R"(modules = { script = { s = { exec = "true", font_size = 0 } } })",
       "[modules.script.s]\nexec = \"true\"\nfont_size = 0",
       "Invalid number 0: must be from 1 to 200",
       same([](const BarConfig& c) { return script_s(c).font_size; })},
      // NaN and infinities where whole numbers belong: the Lua reader cannot take them into the
      // configuration, but reports them (in TOML they are floats, which such a key refuses).
      {"height", "height = 0/0", "", "Invalid bar height nan: must be from 1 to 32767",
       same([](const BarConfig& c) { return c.height; })},
      {"height", "height = 1/0", "", "Invalid bar height inf: must be from 1 to 32767",
       same([](const BarConfig& c) { return c.height; })},
      {"modules.cpu.interval", "modules = { cpu = { interval = math.huge } }", "",
       "Invalid number inf: must be a finite number",
       same([](const BarConfig& c) { return c.modules.cpu.interval; })},
      {"modules.tray.icon_size", "modules = { tray = { icon_size = -(0/0) } }", "",
       "Invalid number nan: must be from 1 to 512",
       same([](const BarConfig& c) { return c.modules.tray.icon_size; })},
      {"modules.battery.icons",
       R"(modules = { battery = { icons = { { threshold = 5, icon = "a" }, { threshold = 0/0 } } } })",
       "", "Invalid icon threshold nan: must be from 0 to 100",
       same([](const BarConfig& c) { return c.modules.battery.icons; })},
      {"modules.script.s.interval",
       R"(modules = { script = { s = { exec = "true", interval = -1/0 } } })", "",
       "Invalid number -inf: must be at least 1",
       same([](const BarConfig& c) { return script_s(c).interval; })},
  };
  return all;
}

// The running configuration of the reload rows: a valid value, not the default, at every key of
// the table.
constexpr std::string_view kRunning = R"(
height = 30
padding = { top = 1, right = 2, bottom = 3, left = 4 }
margin = { top = 5, right = 6, bottom = 7, left = 8 }
opacity = 0.5
fonts = ["DejaVu Sans:size=12"]
background = { type = "radial", stops = [[0.0, "#000000"], [1.0, "#ffffff"]], radius = 2.0 }
shadow = { blur = 3 }
animations = { duration = 300 }
[modules.workspaces]
font_size = 9
focused = { underline = { width = 3, color = "#ffffff" } }
[modules.window_title]
max_length = 20
[modules.cpu]
interval = 3
[modules.memory]
critical_threshold = 90
[modules.battery]
icons = [[5, "a"]]
[modules.pulseaudio]
scroll_step = 2
[modules.tray]
icon_size = 24
spacing = 2
padding = { left = 1 }
[modules.status]
critical_threshold_load = 8.0
[modules.script.s]
exec = "true"
interval = 7
font_size = 11
)";

// Every configuration of the table, read through each reader that reads its key; each also sets
// a height, which a refusal must not undo.
struct Read {
  // Names the reader in the failure trace; nothing is decided by it.
  std::string reader;
  BarConfig config;
  // What the Lua reader reported because it could not store it, such as `height = 0/0` for a
  // whole-number key. It stays empty for TOML and is handed to refuse_numbers together with the
  // configuration.
  std::vector<config::NonFiniteNumber> non_finite;
};

// Gives the Lua reading first, then the TOML one. The files are needed just while they are being
// read: the results are values, so they can leave this function although its temporary directory
// does not.
std::vector<Read> read_each(const Case& c) {
  const test::TempDir dir;
  const log::Capture quiet;
  std::vector<Read> reads;
  if (!c.lua.empty()) {
    // The height first, so that the case's own height replaces it.
    const auto path = dir.write("init.lua", "vyx.bar = { height = 40, " + c.lua + " }\n");
    // Created before loading so that the loader can write its list straight into this record; the
    // record is moved into the result afterwards.
    Read read{"Lua", {}, {}};
    read.config = config::ConfigLoader::load_from_lua(path, {}, &read.non_finite).value();
    reads.push_back(std::move(read));
  }
  if (!c.toml.empty()) {
    // The height has to come first: after a header such as `[modules.cpu]` it would be read as a
    // key of that table and not as the bar's height.
    const auto path = dir.write("config.toml", "height = 40\n" + c.toml + "\n");
    // This loader is given no list to fill, so the third member is empty. A TOML nan or inf in the
    // table belongs to a floating-point key and arrives in the configuration itself.
    reads.push_back({"TOML", config::ConfigLoader::load_from_toml(path).value(), {}});
  }
  return reads;
}

// Runs one row against one fallback: the defaults for start-up, the running configuration for a
// reload. It returns void because the ASSERT macros leave the function with a plain return. A
// failed one therefore skips the row's remaining reader, while the caller's loop goes on to the
// next row.
void expect_refused(const Case& c, const BarConfig& fallback) {
  // Bound by non-const reference because refuse_numbers repairs `config` in place, and the checks
  // below look at the repaired object.
  for (auto& [reader, config, non_finite] : read_each(c)) {
    SCOPED_TRACE(reader);
    // A number the reader could not take leaves the default in the record.
    if (non_finite.empty() || fallback != BarConfig{}) {
      // Without this check a row could pass although nothing was put back, simply because the file
      // already held the fallback's value. It is left out just for an unstorable number at
      // start-up: after `height = 0/0` the record holds the default height, which is the fallback
      // too. On a reload the fallback is 30, so the check applies again.
      ASSERT_FALSE(c.same(config, fallback)) << "the file gives the fallback's value";
    }
    // Changes `config` and returns what it refused, so both the report and the repair can be
    // checked from one call.
    const auto refused = refuse_numbers(config, fallback, non_finite);
    // Exactly one, since a row has a single bad number and the height of 40 is in range. It is an
    // ASSERT because refused[0] is read next.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].key, c.key);
    EXPECT_EQ(refused[0].message, c.message);
    EXPECT_TRUE(c.same(config, fallback));
    // In the height rows the refused number is the height itself, so the fallback's value replaces
    // it: 30 on a reload, not 40.
    if (c.key != "height") {
      EXPECT_EQ(config.height, 40);
    }
    // A repaired configuration has to pass as it is. The reader's list is left out here because it
    // describes the file, not the repaired values.
    EXPECT_TRUE(refuse_numbers(config, fallback).empty()) << "refused twice";
  }
}

TEST(RefusedNumbers, AtStartUpTheDefaultIsUsed) {
  for (const auto& c : cases()) {
    // Blank for the rows that have no TOML text; the reader's name and the expected key then have
    // to identify the failure.
    SCOPED_TRACE(c.toml);
    expect_refused(c, BarConfig{});
  }
}

TEST(RefusedNumbers, OnAReloadThePreviousValueIsKept) {
  const test::TempDir dir;
  const log::Capture quiet;
  // Read through the TOML reader without a pass of refuse_numbers, so the numbers in kRunning have
  // to be in range by themselves.
  const BarConfig running =
      config::ConfigLoader::load_from_toml(dir.write("config.toml", std::string(kRunning))).value();
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.toml);
    // If the two were equal, falling back to the default instead of the running value would go
    // unnoticed. For padding.left they are 4 and 8. In this body a failed ASSERT ends the whole
    // test, not just the row.
    ASSERT_FALSE(c.same(running, BarConfig{})) << "the running value is the default";
    expect_refused(c, running);
  }
}

// The edges of the ranges, the defaults, and opacities outside 0..1 (which drawing brings into
// it) are accepted.
TEST(RefusedNumbers, ValuesInRangeAreKept) {
  const test::TempDir dir;
  const log::Capture quiet;
  // Mostly limits that are themselves allowed: 0 and 1000 for padding, 1 and 200 for font sizes, 0
  // and 1 for stops, 512 for the icon size. "Mono" and "Sans Bold" contain no size, so there is
  // nothing to refuse in them. max_length is the largest signed 64-bit integer and the script
  // interval the largest unsigned 32-bit one, so a check that narrows either would show up here.
  const std::string edges = R"(
opacity = 7.5
padding = { top = 0, right = 1000, bottom = 0, left = 0 }
fonts = ["Mono:size=1", "Mono 200", "Mono", "Sans Bold"]
background = { type = "radial", stops = [[0.0, "#000"], [1.0, "#fff"]], center = [-100, 100], radius = 0 }
[modules.cpu]
interval = 1
warning_threshold = 0
critical_threshold = 100
[modules.tray]
icon_size = 512
spacing = 0
[modules.window_title]
max_length = 9223372036854775807
[modules.script.s]
exec = "true"
interval = 4294967295
font_size = 200
)";
  BarConfig config = config::ConfigLoader::load_from_toml(dir.write("config.toml", edges)).value();
  // Copied before the call, which edits `config` in place. Comparing afterwards catches a value
  // that was changed without being reported.
  const BarConfig read = config;
  EXPECT_TRUE(refuse_numbers(config, BarConfig{}).empty());
  EXPECT_TRUE(config == read);
  // The defaults are what start-up falls back to, so they have to pass too; otherwise a refusal
  // would put another refused number in place.
  BarConfig defaults;
  EXPECT_TRUE(refuse_numbers(defaults, BarConfig{}).empty());
}

// Each refused number is reported, in the order of the keys, and only it is put back.
TEST(RefusedNumbers, EveryRefusedNumberIsReported) {
  const test::TempDir dir;
  const log::Capture quiet;
  // Two bad numbers, each beside a good one in the same table, so that restoring a whole table
  // instead of one key would be noticed.
  BarConfig config = config::ConfigLoader::load_from_toml(
                         dir.write("config.toml",
                                   "padding = { left = nan, right = 20 }\n[modules.tray]\n"
                                   "icon_size = 0\nspacing = 3\n"))
                         .value();
  const auto refused = refuse_numbers(config, BarConfig{});
  // An ASSERT, since both entries are indexed below.
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].key, "padding.left");
  EXPECT_EQ(refused[1].key, "modules.tray.icon_size");
  EXPECT_EQ(refused[1].message, "Invalid number 0: must be from 1 to 512");
  // 8 here and 18 below are the built-in defaults written out, so a change of either default has
  // to be made here as well.
  EXPECT_EQ(config.padding.left, 8.0);
  EXPECT_EQ(config.padding.right, 20.0);
  EXPECT_EQ(config.modules.tray.icon_size, 18u);
  EXPECT_EQ(config.modules.tray.spacing, 3.0);
}

}  // namespace
}  // namespace vindle::daemon
