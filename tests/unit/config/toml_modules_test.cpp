// The TOML reader's module records: one table of cases per record reader, the icon lists of the
// battery and volume records, the modules table with its tray and scripts, and the array form of
// every record with distinct values in every field (which pins each record's field order).

#include <gtest/gtest.h>

#include <string>

#include "toml_cases.hpp"

namespace vindle::config::test {
namespace {

// A script entry with `exec` and the key defaults.
ScriptConfig script(std::string exec, std::optional<double> font_size = std::nullopt) {
  // Starting from a default ScriptConfig means the cases that use this helper also check that the
  // keys they leave out keep their defaults.
  ScriptConfig config;
  config.exec = std::move(exec);
  config.font_size = font_size;
  return config;
}

// Covers the nested records of the workspaces table. State styles may be partial, but an underline
// or a transition needs all its fields. A bad value is reported before a missing field, as `{
// duration = -1 }` shows, and among missing fields the first in record order is named.
TEST(TomlModules, Workspaces) {
  check_all({
      ok("[modules.workspaces]"),
      ok("[modules.workspaces]\nshow_empty = true",
         [](BarConfig& c) { c.modules.workspaces.show_empty = true; }),
      ok("[modules.workspaces.focused]\nforeground = \"#fff\"",
         [](BarConfig& c) {
           // Giving a style table replaces the whole style instead of merging with the default
           // one, so the background left out becomes an empty string. The Lua reader fills the
           // same gap with "transparent".
           c.modules.workspaces.focused = {"", "#fff", std::nullopt};
         }),
      ok("[modules.workspaces]\nunfocused = { underline = { width = 1, color = \"c\" } }",
         [](BarConfig& c) {
           // The integer 1 is accepted for the floating-point width. The reverse, a float for an
           // integer field, is refused elsewhere in these cases.
           c.modules.workspaces.unfocused = {"", "", UnderlineConfig{1, "c"}};
         }),
      ok("modules.workspaces.urgent = []", [](BarConfig& c) { c.modules.workspaces.urgent = {}; }),
      ok("modules.workspaces.urgent = [\"a\", \"b\", [1, \"c\", \"surplus\"]]",
         [](BarConfig& c) {
           // The underline array holds one element more than the record has fields. Surplus
           // elements are ignored, while too few are an error for a record whose fields are
           // required.
           c.modules.workspaces.urgent = {"a", "b", UnderlineConfig{1, "c"}};
         }),
      ok("modules.workspaces.urgent.underline = { width = 1, color = \"c\", colour = 2 }",
         [](BarConfig& c) {
           // The misspelt key `colour` is skipped without its value being looked at, so the number
           // 2 there does no harm. The dotted key builds the style table implicitly and leaves
           // both colours empty.
           c.modules.workspaces.urgent = {"", "", UnderlineConfig{1, "c"}};
         }),
      err("modules.workspaces.focused.underline = { width = 1 }", "missing field `color`",
          {"modules", "workspaces", "focused", "underline"}, "{ width = 1 }"),
      err("modules.workspaces.focused.underline = {}", "missing field `width`",
          {"modules", "workspaces", "focused", "underline"}),
      err("modules.workspaces.focused.underline = [1]",
          "invalid length 1, expected struct UnderlineConfig with 2 elements",
          {"modules", "workspaces", "focused", "underline"}, "[1]"),
      err("modules.workspaces.focused.underline = []",
          "invalid length 0, expected struct UnderlineConfig with 2 elements",
          {"modules", "workspaces", "focused", "underline"}),
      ok("modules.workspaces.transition = [\"opacity\", 0, \"linear\"]",
         [](BarConfig& c) {
           c.modules.workspaces.transition = TransitionConfig{"opacity", 0, "linear"};
         }),
      ok("modules.workspaces.transition = { property = \"p\", duration = 4294967295, easing = "
         "\"e\" }",
         [](BarConfig& c) {
           // 4294967295 is 2^32 - 1, the largest value of a 32-bit duration. The case with one
           // more is refused and must name the duration key in its path.
           c.modules.workspaces.transition = TransitionConfig{"p", 4294967295u, "e"};
         }),
      err("modules.workspaces.transition = { property = \"p\", duration = 1 }",
          "missing field `easing`", {"modules", "workspaces", "transition"}),
      err("modules.workspaces.transition = {}", "missing field `property`",
          {"modules", "workspaces", "transition"}),
      err("modules.workspaces.transition = [\"p\", 1]",
          "invalid length 2, expected struct TransitionConfig with 3 elements",
          {"modules", "workspaces", "transition"}),
      err("modules.workspaces.transition = { property = \"p\", duration = 4294967296, easing = "
          "\"e\" }",
          "invalid value: integer `4294967296`, expected u32",
          {"modules", "workspaces", "transition", "duration"}),
      err("modules.workspaces.transition = { duration = -1 }",
          "invalid value: integer `-1`, expected u32",
          {"modules", "workspaces", "transition", "duration"}),
      ok("modules.workspaces.font_size = 12",
         [](BarConfig& c) { c.modules.workspaces.font_size = 12.0; }),
      err("modules.workspaces = 1", "invalid type: integer `1`, expected struct WorkspacesConfig",
          {"modules", "workspaces"}),
      err("modules.workspaces.focused = \"x\"",
          "invalid type: string \"x\", expected struct WorkspaceStateStyle",
          {"modules", "workspaces", "focused"}),
      err("modules.workspaces.focused.underline = true",
          "invalid type: boolean `true`, expected struct UnderlineConfig",
          {"modules", "workspaces", "focused", "underline"}),
      err("modules.workspaces.transition = 1.5",
          "invalid type: floating point `1.5`, expected struct TransitionConfig",
          {"modules", "workspaces", "transition"}),
      err("modules.workspaces.focused.background = 1",
          "invalid type: integer `1`, expected a string",
          {"modules", "workspaces", "focused", "background"}),
  });
}

// Unlike the Lua reader, this one converts no types: 50.0 is refused as a length although it is a
// whole number, and "yes" is not a boolean. The largest length tested, 2^63 - 1, is also the
// largest signed 64-bit integer.
TEST(TomlModules, WindowTitle) {
  check_all({
      ok("[modules.window_title]\nellipsis = \"\"",
         [](BarConfig& c) { c.modules.window_title.ellipsis = ""; }),
      ok("modules.window_title = []"),
      ok("modules.window_title = [20]",
         [](BarConfig& c) { c.modules.window_title.max_length = 20; }),
      ok("modules.window_title.max_length = 0",
         [](BarConfig& c) { c.modules.window_title.max_length = 0; }),
      ok("modules.window_title.max_length = 9223372036854775807",
         [](BarConfig& c) { c.modules.window_title.max_length = 9223372036854775807u; }),
      err("modules.window_title.max_length = -1", "invalid value: integer `-1`, expected u64",
          {"modules", "window_title", "max_length"}),
      err("modules.window_title.max_length = 50.0",
          "invalid type: floating point `50.0`, expected u64",
          {"modules", "window_title", "max_length"}),
      err("modules.window_title.show_icon = \"yes\"",
          "invalid type: string \"yes\", expected a boolean",
          {"modules", "window_title", "show_icon"}),
      err("modules.window_title = \"x\"",
          "invalid type: string \"x\", expected struct WindowTitleConfig",
          {"modules", "window_title"}),
  });
}

// Exercises required and optional fields side by side: cpu and memory accept partial input, but a
// graph must be complete. A bare date reads like a table without any known key, so `modules.cpu =
// 1979-05-27` changes nothing while the same date as a graph lacks `enabled`.
TEST(TomlModules, CpuAndMemory) {
  // An array of tables counts as the array form of a record. In `[[modules.cpu]]` the first table
  // is therefore taken as the first field, `format`, and refused as a map where a string belongs.
  // For a graph the first field is a boolean, and the message changes accordingly.
  check_all({
      ok("[modules.cpu]\ninterval = 5", [](BarConfig& c) { c.modules.cpu.interval = 5; }),
      ok("[modules.cpu]\ninterval = 0", [](BarConfig& c) { c.modules.cpu.interval = 0; }),
      ok("[modules.cpu.graph]\nenabled = true\nwidth = 40\nstyle = \"bars\"\ncolor = \"#fff\"",
         [](BarConfig& c) {
           // All four graph fields must be present. When one is missing from a table opened by a
           // header, the error covers the header text `[modules.cpu.graph]` and not the lines
           // below it.
           c.modules.cpu.graph = GraphConfig{true, 40, "bars", "#fff"};
         }),
      ok("modules.cpu.graph = [true, 40, \"a\", \"b\", \"surplus\"]",
         [](BarConfig& c) {
           // A fifth element is ignored, but two elements are too few, and that error states the
           // full count of 4.
           c.modules.cpu.graph = GraphConfig{true, 40, "a", "b"};
         }),
      err("[modules.cpu.graph]\nenabled = true\nwidth = 40\ncolor = \"#fff\"",
          "missing field `style`", {"modules", "cpu", "graph"}, "[modules.cpu.graph]"),
      err("[modules.cpu.graph]", "missing field `enabled`", {"modules", "cpu", "graph"}),
      err("modules.cpu.graph = { enabled = true, width = 1, style = \"s\", colour = \"c\" }",
          "missing field `color`", {"modules", "cpu", "graph"}),
      err("modules.cpu.graph = [true, 40]",
          "invalid length 2, expected struct GraphConfig with 4 elements",
          {"modules", "cpu", "graph"}),
      err("modules.cpu.graph = [1]", "invalid type: integer `1`, expected a boolean",
          {"modules", "cpu", "graph"}, "1"),
      err("modules.cpu.graph = 1979-05-27", "missing field `enabled`", {"modules", "cpu", "graph"}),
      err("[[modules.cpu.graph]]\nenabled = true", "invalid type: map, expected a boolean",
          {"modules", "cpu", "graph"}),
      err("[[modules.cpu]]\nformat = \"x\"", "invalid type: map, expected a string",
          {"modules", "cpu"}),
      ok("modules.cpu = [\"f\", 1, 2, 3, \"w\", \"c\"]",
         [](BarConfig& c) { c.modules.cpu = {"f", 1, 2, 3, "w", "c", std::nullopt}; }),
      err("modules.cpu.interval = -1", "invalid value: integer `-1`, expected u32",
          {"modules", "cpu", "interval"}, "-1"),
      err("modules.cpu.warning_threshold = 4294967296",
          "invalid value: integer `4294967296`, expected u32",
          {"modules", "cpu", "warning_threshold"}),
      err("modules.cpu.format = 1", "invalid type: integer `1`, expected a string",
          {"modules", "cpu", "format"}),
      err("modules.cpu = true", "invalid type: boolean `true`, expected struct CpuConfig",
          {"modules", "cpu"}),
      err("modules.cpu.graph = \"x\"", "invalid type: string \"x\", expected struct GraphConfig",
          {"modules", "cpu", "graph"}),
      ok("modules.cpu = 1979-05-27"),
      ok("[modules.memory]\nformat_alt = \"x\"",
         [](BarConfig& c) { c.modules.memory.format_alt = "x"; }),
      ok("modules.memory = [\"a\", \"b\"]",
         [](BarConfig& c) { c.modules.memory.format = "a", c.modules.memory.format_alt = "b"; }),
      ok("modules.memory = { warning_threshold = 99, critical_threshold = 1 }",
         [](BarConfig& c) {
           // The reader doesn't compare the two thresholds with each other, so a warning level of
           // 99 above a critical level of 1 is kept as given.
           c.modules.memory.warning_threshold = 99, c.modules.memory.critical_threshold = 1;
         }),
      ok("modules.memory = 1979-05-27"),
      err("modules.memory.interval = 1.0", "invalid type: floating point `1.0`, expected u32",
          {"modules", "memory", "interval"}),
      err("modules.memory = 1", "invalid type: integer `1`, expected struct MemoryConfig",
          {"modules", "memory"}),
  });
}

// The battery and the volume records read their icon lists alike.
struct IconList {
  std::string table;   // "battery" or "pulseaudio"
  std::string record;  // "BatteryIcon" or "VolumeIcon"
  // Writes the expected list into the right module. The two icon types differ, so the shared test
  // passes plain pairs and each parameter converts them to its own record.
  std::function<void(BarConfig&, std::vector<std::pair<std::uint32_t, std::string>>)> set;
};

// Needs no state of its own; the parameter carries everything that differs between the two
// modules.
class TomlIconLists : public ::testing::TestWithParam<IconList> {};

// Runs the same cases for both modules. Entries keep the order in which they were written and
// duplicates stay, so thresholds 50, 10, 100 come out as 50, 10, 100, where the Lua reader would
// sort them.
TEST_P(TomlIconLists, Entries) {
  const IconList& p = GetParam();
  // The dotted prefix works both as a key, `modules.battery.icons = ...`, and between brackets as
  // a table header.
  const std::string at = "modules." + p.table + ".icons";
  // Turns a literal list into the change function a case expects. The list has to be captured by
  // copy, because the function runs later, inside check_all, when the argument is gone. The
  // parameter can be captured by reference since it outlives the test body.
  const auto icons = [&](std::vector<std::pair<std::uint32_t, std::string>> list) {
    return [&p, list](BarConfig& c) { p.set(c, list); };
  };
  // Errors inside an entry carry the path of the list without an index. Some cases therefore also
  // give the covered text, such as "[1]" or "-1", to pin down the element.
  const std::vector<std::string> path = {"modules", p.table, "icons"};
  // An entry can be a table or an array, and one list may mix the two. Both fields are required,
  // and `[{}]` reports `threshold` because it comes first in the record. A single table under
  // `[...]` is a map and not a list, so it is refused where `[[...]]` is accepted.
  check_all({
      ok(at + " = []", icons({})),
      ok(at + " = [[50, \"a\"], [10, \"b\"], [100, \"c\"]]",
         icons({{50, "a"}, {10, "b"}, {100, "c"}})),
      ok("[[" + at + "]]\nthreshold = 2\nicon = \"x\"\n[[" + at + "]]\nthreshold = 1\nicon = \"\"",
         icons({{2, "x"}, {1, ""}})),
      ok(at + " = [[10, \"a\"], { threshold = 50, icon = \"b\" }, [10, \"c\", \"surplus\"]]",
         icons({{10, "a"}, {50, "b"}, {10, "c"}})),
      ok(at + " = [{ icon = \"a\", threshold = 0, extra = [] }, [4294967295, \"b\"]]",
         icons({{0, "a"}, {4294967295u, "b"}})),
      err(at + " = [{ threshold = 1 }]", "missing field `icon`", path),
      err(at + " = [{ icon = \"a\" }]", "missing field `threshold`", path),
      err(at + " = [{}]", "missing field `threshold`", path),
      err(at + " = [1979-05-27]", "missing field `threshold`", path),
      err(at + " = [[1]]", "invalid length 1, expected struct " + p.record + " with 2 elements",
          path, "[1]"),
      err(at + " = [[]]", "invalid length 0, expected struct " + p.record + " with 2 elements",
          path),
      err(at + " = [[-1, \"a\"]]", "invalid value: integer `-1`, expected u32", path, "-1"),
      err(at + " = [[4294967296, \"a\"]]", "invalid value: integer `4294967296`, expected u32",
          path),
      err(at + " = [[12.5, \"a\"]]", "invalid type: floating point `12.5`, expected u32", path),
      err(at + " = [[33.0, \"a\"]]", "invalid type: floating point `33.0`, expected u32", path),
      err(at + " = [\"a\"]", "invalid type: string \"a\", expected struct " + p.record, path),
      err("[" + at + "]\nthreshold = 1\nicon = \"a\"", "invalid type: map, expected a sequence",
          path),
      err(at + " = \"a\"", "invalid type: string \"a\", expected a sequence", path),
  });
}

// The suite prefix is empty and the last argument names each instance after its table. GoogleTest
// requires such names to be unique and made of letters, digits or underscores, which matters when
// adding a module here.
INSTANTIATE_TEST_SUITE_P(
    , TomlIconLists,
    ::testing::Values(
        IconList{"battery", "BatteryIcon",
                 [](BarConfig& c, std::vector<std::pair<std::uint32_t, std::string>> list) {
                   // The default record may already hold icons, and a list from the document
                   // replaces them, so they are cleared before the expected entries are added.
                   c.modules.battery.icons.clear();
                   for (auto& [t, i] : list) c.modules.battery.icons.push_back({t, i});
                 }},
        IconList{"pulseaudio", "VolumeIcon",
                 [](BarConfig& c, std::vector<std::pair<std::uint32_t, std::string>> list) {
                   // Clearing first also makes the `icons = []` case mean an empty list and not
                   // the default one.
                   c.modules.pulseaudio.icons.clear();
                   for (auto& [t, i] : list) c.modules.pulseaudio.icons.push_back({t, i});
                 }}),
    [](const auto& info) { return info.param.table; });

// Checks that keys are matched by exact case, so `Device` and `Interface` are ignored as unknown,
// and that short arrays fill the leading fields and leave the others at their defaults.
TEST(TomlModules, BatteryNetworkVolumeClockDisk) {
  check_all({
      ok("[modules.battery]\nlow_threshold = 20",
         [](BarConfig& c) { c.modules.battery.low_threshold = 20; }),
      ok("[modules.battery]\nDevice = \"BAT1\""),
      ok("[modules.battery]\ndevice = \"d\"\nformat_charging = \"a\"\nformat_discharging = "
         "\"b\"\nformat_full = \"c\"\nlow_threshold = 1\nlow_animation = \"\"\nlow_foreground = "
         "\"e\"",
         [](BarConfig& c) {
           auto& b = c.modules.battery;
           // Every key except `icons` is given, so the default list must survive. The right-hand
           // side is built completely before the assignment, which makes reading `b.icons` in it
           // well defined.
           b = {"d", "a", "b", "c", b.icons, 1, "", "e"};
         }),
      ok("modules.battery = [\"d\"]", [](BarConfig& c) { c.modules.battery.device = "d"; }),
      ok("modules.battery = [\"a\", \"b\", \"c\", \"d\", [], 5]",
         [](BarConfig& c) {
           auto& b = c.modules.battery;
           // Six of the eight elements are present. The explicit `[]` empties the icon list, while
           // the two fields beyond the end of the array keep their defaults. In the next case a
           // ninth element, even a table, is ignored.
           b = {"a", "b", "c", "d", {}, 5, b.low_animation, b.low_foreground};
         }),
      ok("modules.battery = [\"a\", \"b\", \"c\", \"d\", [], 5, \"e\", \"f\", { bad = 1 }]",
         [](BarConfig& c) { c.modules.battery = {"a", "b", "c", "d", {}, 5, "e", "f"}; }),
      ok("modules.battery = []"),
      ok("modules.battery = 1979-05-27"),
      err("modules.battery = 1", "invalid type: integer `1`, expected struct BatteryConfig",
          {"modules", "battery"}),
      err("modules.battery.low_threshold = -1", "invalid value: integer `-1`, expected u32",
          {"modules", "battery", "low_threshold"}),
      ok("[modules.network]\nshow_speed = true",
         [](BarConfig& c) { c.modules.network.show_speed = true; }),
      ok("[modules.network]\nInterface = \"eth0\""),
      ok("modules.network = [\"a\", \"b\", \"c\", \"d\", true]",
         [](BarConfig& c) {
           // The array stops after the fifth field, so the speed format is copied from the default
           // record.
           c.modules.network = {"a", "b", "c", "d", true, c.modules.network.speed_format};
         }),
      err("[[modules.network]]\ninterface = \"x\"", "invalid type: map, expected a string",
          {"modules", "network"}),
      err("modules.network = 1", "invalid type: integer `1`, expected struct NetworkConfig",
          {"modules", "network"}),
      ok("modules.pulseaudio = [\"a\", \"b\", [], 2]",
         [](BarConfig& c) {
           auto& p = c.modules.pulseaudio;
           // The three click commands lie past the end of the four-element array and keep their
           // defaults, whereas the icon list is given and becomes empty.
           p = {"a", "b", {}, 2, p.on_click, p.on_click_middle, p.on_click_right};
         }),
      ok("modules.pulseaudio.scroll_step = 1",
         [](BarConfig& c) { c.modules.pulseaudio.scroll_step = 1; }),
      err("modules.pulseaudio = \"x\"",
          "invalid type: string \"x\", expected struct PulseaudioConfig",
          {"modules", "pulseaudio"}),
      err("modules.pulseaudio.on_click = 1", "invalid type: integer `1`, expected a string",
          {"modules", "pulseaudio", "on_click"}),
      ok("[modules.datetime]\ninterval = 0\nformat = \"%Q\"",
         [](BarConfig& c) { c.modules.datetime.interval = 0, c.modules.datetime.format = "%Q"; }),
      err("[modules.datetime]\ntooltip = \"x\"", "invalid type: string \"x\", expected a boolean",
          {"modules", "datetime", "tooltip"}),
      err("modules.datetime = 1", "invalid type: integer `1`, expected struct DatetimeConfig",
          {"modules", "datetime"}),
      ok("modules.datetime = 1979-05-27"),
      ok("[modules.filesystem]\nwarning_threshold = 99\ncritical_threshold = 10",
         [](BarConfig& c) {
           // A warning level above the critical one is accepted here too. In the same spirit, the
           // datetime case before this stores "%Q" as it stands, so the format text isn't
           // validated while reading.
           c.modules.filesystem.warning_threshold = 99;
           c.modules.filesystem.critical_threshold = 10;
         }),
      ok("modules.filesystem = []"),
      err("modules.filesystem = 1.5",
          "invalid type: floating point `1.5`, expected struct FilesystemConfig",
          {"modules", "filesystem"}),
  });
}

// Sets records whose fields are all optional beside the script record, which requires `exec`. An
// empty array or a date is harmless for quick settings, but for a script it is an error.
TEST(TomlModules, QuickSettingsStatusScript) {
  check_all({
      ok("[modules.quick_settings]\nenabled = false",
         [](BarConfig& c) { c.modules.quick_settings.enabled = false; }),
      ok("modules.quick_settings = [false, \"x\"]",
         [](BarConfig& c) {
           // Two of the five elements are given, so the remaining texts keep their defaults.
           c.modules.quick_settings.enabled = false, c.modules.quick_settings.icon = "x";
         }),
      ok("modules.quick_settings = []"),
      ok("modules.quick_settings = {}"),
      ok("modules.quick_settings = 1979-05-27"),
      err("[[modules.quick_settings]]\nenabled = true", "invalid type: map, expected a boolean",
          {"modules", "quick_settings"}),
      err("modules.quick_settings = 1",
          "invalid type: integer `1`, expected struct QuickSettingsConfig",
          {"modules", "quick_settings"}),
      ok("[modules.status]\nhost = \"h\"", [](BarConfig& c) { c.modules.status.host = "h"; }),
      ok("[modules.status]\nwarning_threshold_load = 1\nwarning_threshold_mem = 4294967295\n"
         "critical_threshold_mem = 0",
         [](BarConfig& c) {
           // The load threshold is a floating-point field and takes the integer 1 as 1.0. The
           // interval goes the other way and refuses 2.5.
           c.modules.status.warning_threshold_load = 1.0;
           // The memory threshold accepts the full 32-bit range and isn't limited to 100, so a
           // percentage check can't be assumed to have happened.
           c.modules.status.warning_threshold_mem = 4294967295u;
           c.modules.status.critical_threshold_mem = 0;
         }),
      err("[modules.status]\ninterval = 2.5", "invalid type: floating point `2.5`, expected u32",
          {"modules", "status", "interval"}),
      err("[modules.status]\nwarning_threshold_mem = -1",
          "invalid value: integer `-1`, expected u32",
          {"modules", "status", "warning_threshold_mem"}),
      err("[modules.status]\ncritical_threshold_disk = 4294967296",
          "invalid value: integer `4294967296`, expected u32",
          {"modules", "status", "critical_threshold_disk"}),
      err("[modules.status]\nhost = 1", "invalid type: integer `1`, expected a string",
          {"modules", "status", "host"}),
      err("[[modules.status]]\nhost = \"h\"", "invalid type: map, expected a string",
          {"modules", "status"}),
      ok("modules.status = 1979-05-27"),
      ok("[modules.script.s]\nexec = \"date\"",
         [](BarConfig& c) { c.modules.script["s"] = script("date"); }),
      ok("modules.script.s = [\"cmd\"]",
         [](BarConfig& c) { c.modules.script["s"] = script("cmd"); }),
      ok("modules.script.s = { exec = \"\", font_size = -2 }",
         [](BarConfig& c) { c.modules.script["s"] = script("", -2.0); }),
      err("[modules.script.s]\ninterval = 5", "missing field `exec`", {"modules", "script", "s"},
          "[modules.script.s]"),
      err("[modules.script.s]\nExec = \"x\"", "missing field `exec`", {"modules", "script", "s"}),
      err("modules.script.s = []",
          "invalid length 0, expected struct ScriptConfig with 10 elements",
          {"modules", "script", "s"}),
      err("modules.script.s = \"date\"",
          "invalid type: string \"date\", expected struct ScriptConfig",
          {"modules", "script", "s"}),
      err("modules.script.s = 1979-05-27", "missing field `exec`", {"modules", "script", "s"}),
      err("[[modules.script.s]]\nexec = \"x\"", "invalid type: map, expected a string",
          {"modules", "script", "s"}),
      err("modules.script.s = { exec = \"x\", font_size = \"big\" }",
          "invalid type: string \"big\", expected f64", {"modules", "script", "s", "font_size"}),
      err("modules.script.s = { exec = \"x\", tail = 1 }",
          "invalid type: integer `1`, expected a boolean", {"modules", "script", "s", "tail"}),
  });
}

// Covers the table that holds the module records, the tray, and the script map, whose keys are
// free names. In array form each element goes to the record at its position, so `[[modules]]`
// feeds its first table to workspaces and a second one to the window title.
TEST(TomlModules, ModulesTable) {
  // A date acts as a map with a single entry whose value is a string. The modules record skips the
  // unknown key, but the script map treats it as a script, which is why the date there fails with
  // a string where struct ScriptConfig is expected.
  check_all({
      ok("[modules]"),
      ok("modules = {}"),
      ok("modules = []"),
      ok("modules = 1979-05-27"),
      err("modules = \"x\"", "invalid type: string \"x\", expected struct ModulesConfig",
          {"modules"}),
      err("modules = 1.5", "invalid type: floating point `1.5`, expected struct ModulesConfig",
          {"modules"}),
      ok("[[modules]]\nshow_empty = true",
         [](BarConfig& c) { c.modules.workspaces.show_empty = true; }),
      ok("[[modules]]\n[[modules]]\nmax_length = 3",
         [](BarConfig& c) { c.modules.window_title.max_length = 3; }),
      ok("[modules.tray]\nicon_size = 24", [](BarConfig& c) { c.modules.tray.icon_size = 24; }),
      ok("[modules.tray]\nspacing = 3", [](BarConfig& c) { c.modules.tray.spacing = 3.0; }),
      ok("modules.tray.padding = { left = 10 }",
         [](BarConfig& c) {
           // As with the styles, a padding table replaces the whole value: the sides not given are
           // 0, and left is the fourth field.
           c.modules.tray.padding = {0, 0, 0, 10};
         }),
      ok("modules.tray = [20]", [](BarConfig& c) { c.modules.tray.icon_size = 20; }),
      ok("modules.tray = [20, 2, [1, 2, 3, 4], \"surplus\"]",
         [](BarConfig& c) {
           // The nested padding array has to be complete in its own right, and the fourth outer
           // element is surplus and dropped.
           c.modules.tray = {20, 2.0, {1, 2, 3, 4}};
         }),
      ok("modules.tray = []"),
      ok("modules.tray = 1979-05-27"),
      err("modules.tray.icon_size = -1", "invalid value: integer `-1`, expected u32",
          {"modules", "tray", "icon_size"}),
      err("modules.tray.icon_size = 1.5", "invalid type: floating point `1.5`, expected u32",
          {"modules", "tray", "icon_size"}),
      err("modules.tray.spacing = \"x\"", "invalid type: string \"x\", expected f64",
          {"modules", "tray", "spacing"}),
      err("modules.tray.padding = 1", "invalid type: integer `1`, expected struct Padding",
          {"modules", "tray", "padding"}),
      err("modules.tray = true", "invalid type: boolean `true`, expected struct TrayConfig",
          {"modules", "tray"}),
      err("[[modules.tray]]\nicon_size = 1", "invalid type: map, expected u32",
          {"modules", "tray"}),
      ok("[modules.script.a]\nexec = \"1\"\n[modules.script.b]\nexec = \"2\"",
         [](BarConfig& c) {
           // Scripts are collected by name, so the order of their tables doesn't affect the
           // result. It does affect errors: in the later case with b written before a, the fault
           // in b is the one reported.
           c.modules.script = {{"a", script("1")}, {"b", script("2")}};
         }),
      ok("[modules.script]\n\"a b\" = { exec = \"1\" }\n\"a.b\" = { exec = \"2\" }\n\"\" = "
         "[\"3\"]",
         [](BarConfig& c) {
           // Quoted keys are taken whole, so "a.b" is one script name and not a nested table, and
           // even an empty name is allowed. The last entry shows that array form works inside the
           // map as well.
           c.modules.script = {{"a b", script("1")}, {"a.b", script("2")}, {"", script("3")}};
         }),
      ok("[modules.script]"),
      ok("modules.script = {}"),
      err("[modules.script.a]\nexec = \"1\"\n[modules.script.b]\ninterval = 1",
          "missing field `exec`", {"modules", "script", "b"}),
      err("[modules.script.b]\ninterval = 1\n[modules.script.a]\ninterval = \"x\"",
          "missing field `exec`", {"modules", "script", "b"}),
      err("modules.script = []", "invalid type: sequence, expected a map", {"modules", "script"}),
      err("modules.script = \"x\"", "invalid type: string \"x\", expected a map",
          {"modules", "script"}),
      err("modules.script = 1979-05-27T07:32:00Z",
          "invalid type: string \"1979-05-27T07:32:00Z\", expected struct ScriptConfig",
          {"modules", "script"}, "1979-05-27T07:32:00Z"),
      ok("modules = [[], [], [], [], [], [], [], [], [], [], [], [], { s = [\"x\"] }]",
         [](BarConfig& c) { c.modules.script["s"] = script("x"); }),
      ok("modules = [[], [], [], [], [], [], [], [], [], [], [], [], {}, \"surplus\"]"),
      err("modules = [[], [], [], [], [], [], [], [], [], [], [], [], []]",
          "invalid type: sequence, expected a map", {"modules"}),
  });
}

// Every record given as an array with a distinct value in every field: element n must fill the
// n-th field of the record.
TEST(TomlModules, ArrayFormFollowsFieldOrder) {
  // A complete style in array form, spliced into the workspaces case as the focused state. The
  // other two states there are deliberately shorter.
  const std::string style = "[\"bg\", \"fg\", [1.5, \"uc\"]]";
  // Where neighbouring fields share a type, distinct values reveal a swap that would otherwise
  // still read without an error. After adding or moving a field in a record, both the array and
  // the expected initializer here must follow the new order.
  check_all({
      ok("margin = [1, 2, 3, 4]\npadding = [5, 6, 7, 8]\nborder = [9, \"c\", 10]\n"
         "shadow = [false, \"s\", 11, [12, 13]]\nanimations = [false, 14, \"e\"]\n"
         "separator = [\"t\", \"f\", [15, 16, 17, 18]]",
         [](BarConfig& c) {
           // The aggregate lists top, right, bottom, left, so the document's 1, 2, 3, 4 must
           // arrive in that sequence.
           c.margin = {1, 2, 3, 4};
           c.padding = {5, 6, 7, 8};
           c.border = {9, "c", 10};
           // The offset is an array nested in the shadow's array, with x = 12 before y = 13.
           c.shadow = ShadowConfig{false, "s", 11, {12, 13}};
           c.animations = {false, 14, "e"};
           c.separator = {"t", "f", {15, 16, 17, 18}};
         }),
      ok("background = [\"radial\", \"diagonal\", [[0.25, \"x\"]], [0.5, 0.75], 2]",
         [](BarConfig& c) {
           // Stops and centre are arrays of different shape: [[0.25, "x"]] is a list with one
           // stop, while [0.5, 0.75] is a single pair. The integer radius 2 is widened to 2.0.
           c.background = GradientConfig{GradientType::Radial,
                                         GradientDirection::Diagonal,
                                         {{0.25, "x"}},
                                         std::pair{0.5, 0.75},
                                         2.0};
         }),
      ok("modules.workspaces = [true, false, true, " + style +
             ", [\"b2\"], [\"b3\", \"f3\"], "
             "[\"p\", 1, \"e\"], 9]",
         [](BarConfig& c) {
           // The eight elements mix nested arrays and plain values. The short states ["b2"] and
           // ["b3", "f3"] show that a missing foreground becomes empty and a missing underline
           // stays unset.
           c.modules.workspaces = {true,
                                   false,
                                   true,
                                   {"bg", "fg", UnderlineConfig{1.5, "uc"}},
                                   {"b2", "", std::nullopt},
                                   {"b3", "f3", std::nullopt},
                                   TransitionConfig{"p", 1, "e"},
                                   9.0};
         }),
      ok("modules.window_title = [1, \"e\", \"t\", false, 2]",
         [](BarConfig& c) {
           c.modules.window_title = {1, "e", "t", false, 2.0};
         }),
      ok("modules.cpu = [\"f\", 1, 2, 3, \"w\", \"c\", [true, 4, \"s\", \"gc\"]]",
         [](BarConfig& c) {
           // The graph, a nested array at the end, is optional for cpu as a whole but must have
           // its four elements once it is given.
           c.modules.cpu = {"f", 1, 2, 3, "w", "c", GraphConfig{true, 4, "s", "gc"}};
         }),
      ok("modules.memory = [\"f\", \"a\", 1, 2, 3, \"w\", \"c\"]",
         [](BarConfig& c) { c.modules.memory = {"f", "a", 1, 2, 3, "w", "c"}; }),
      ok("modules.battery = [\"d\", \"c\", \"dc\", \"f\", [[1, \"i\"]], 2, \"a\", \"lf\"]",
         [](BarConfig& c) {
           // The doubled brackets are needed: the outer pair is the icon list and the inner pair
           // its only entry.
           c.modules.battery = {"d", "c", "dc", "f", {{1, "i"}}, 2, "a", "lf"};
         }),
      ok("modules.network = [\"i\", \"c\", \"d\", \"e\", true, \"s\"]",
         [](BarConfig& c) { c.modules.network = {"i", "c", "d", "e", true, "s"}; }),
      ok("modules.pulseaudio = [\"f\", \"m\", [[1, \"i\"]], 2, \"l\", \"mid\", \"r\"]",
         [](BarConfig& c) {
           // The icon list is the third field here but the fifth in the battery record, so the two
           // array forms are not interchangeable.
           c.modules.pulseaudio = {"f", "m", {{1, "i"}}, 2, "l", "mid", "r"};
         }),
      ok("modules.datetime = [\"f\", \"a\", 3, false]",
         [](BarConfig& c) {
           c.modules.datetime = {"f", "a", 3, false};
         }),
      ok("modules.filesystem = [\"m\", \"f\", 1, 2, 3]",
         [](BarConfig& c) {
           c.modules.filesystem = {"m", "f", 1, 2, 3};
         }),
      ok("modules.tray = [1, 2, [3, 4, 5, 6]]",
         [](BarConfig& c) {
           c.modules.tray = {1, 2.0, {3, 4, 5, 6}};
         }),
      ok("modules.quick_settings = [false, \"i\", \"a\", \"f\", \"af\"]",
         [](BarConfig& c) {
           c.modules.quick_settings = {false, "i", "a", "f", "af"};
         }),
      ok("modules.status = [\"h\", \"m\", 1, 2.5, 3.5, 4, 5, 6, 7, \"w\", \"c\"]",
         [](BarConfig& c) { c.modules.status = {"h", "m", 1, 2.5, 3.5, 4, 5, 6, 7, "w", "c"}; }),
      ok("modules.script.s = [\"e\", 1, true, \"f\", \"l\", \"m\", \"r\", \"u\", \"d\", 2, "
         "\"surplus\"]",
         [](BarConfig& c) {
           // The ten values fill the record completely, so the eleventh element is surplus and
           // ignored. The closing 2 becomes the font size 2.0.
           c.modules.script["s"] = {"e", 1, true, "f", "l", "m", "r", "u", "d", 2.0};
         }),
      ok("modules = [[true], [7], [\"c\"], [\"m\"], [\"b\"], [\"n\"], [\"p\"], [\"d\"], [\"fs\"], "
         "[5], [false], [\"h\"], { s = [\"e\"] }]",
         [](BarConfig& c) {
           // Each inner array sets only the first field of its record, which proves that all
           // thirteen positions reach the right module. The thirteenth is the script map, so it
           // must be a table and not an array.
           auto& m = c.modules;
           m.workspaces.show_empty = true;
           m.window_title.max_length = 7;
           m.cpu.format = "c";
           m.memory.format = "m";
           m.battery.device = "b";
           m.network.interface = "n";
           m.pulseaudio.format = "p";
           m.datetime.format = "d";
           m.filesystem.mountpoint = "fs";
           m.tray.icon_size = 5;
           m.quick_settings.enabled = false;
           m.status.host = "h";
           m.script["s"] = script("e");
         }),
  });
}

// A single bad value anywhere rejects the whole document.
TEST(TomlModules, DeepFaultRejectsEverything) {
  // The document starts with valid settings, yet reading it throws, so a caller never receives a
  // half-filled configuration. The fault is the second icon, `[2]`, which has no icon text.
  const auto e = read_error(
      "height = 40\nposition = \"bottom\"\n[modules.cpu]\ninterval = 5\n"
      "[modules.battery]\nicons = [[1, \"a\"], [2]]\n");
  EXPECT_EQ(e.message(), "invalid length 1, expected struct BatteryIcon with 2 elements");
  // The path ends at the list, so on its own it can't tell which of the two icons is at fault.
  EXPECT_EQ(e.key_path(), (std::vector<std::string>{"modules", "battery", "icons"}));
  // The byte range supplies what the path lacks: it covers the faulty inner array alone, not the
  // list around it.
  EXPECT_EQ(covered(e), "[2]");
}

}  // namespace
}  // namespace vindle::config::test
