// Reading `vyx.bar` into the record: per-key conversions and fallbacks, order of lists, and
// tables that misbehave. Each case compares the whole record with the default plus the expected
// change, so a key that leaks into another field shows up too.

#include <gtest/gtest.h>

#include <functional>

#include "config/types.hpp"
#include "support/config_dir.hpp"

namespace vindle::config {
namespace {

using test::ConfigDir;

// One row of a table-driven test. A null `expect` states that the given table must leave the
// record exactly at its defaults, which is how refused values are written down.
struct Case {
  const char* bar;                         // the table given to vyx.bar
  std::function<void(BarConfig&)> expect;  // the change from the default record
};

// Builds a fresh default record for each case, applies the expected change to it and compares it
// with what the reader returns. The expectations don't abort, so one failing case doesn't hide
// those after it.
void check(const std::vector<Case>& cases) {
  const ConfigDir config;
  for (const auto& c : cases) {
    BarConfig expected;
    // Rows with `nullptr` hold an empty std::function, and calling one throws
    // std::bad_function_call, so it has to be tested first.
    if (c.expect) c.expect(expected);
    // The comparison yields only true or false. The Lua text streamed after it is what identifies
    // the failing row; the differing field is not named.
    EXPECT_TRUE(config.bar(c.bar) == expected) << c.bar;
  }
}

// Spells out a gradient as the reader should produce it. The defaulted arguments stand for keys
// the Lua table leaves out or gives in an unusable form: no stops, no centre, no radius.
GradientConfig gradient(GradientType type, GradientDirection direction,
                        std::vector<GradientStopConfig> stops = {},
                        std::optional<std::pair<double, double>> center = std::nullopt,
                        std::optional<double> radius = std::nullopt) {
  return {type, direction, std::move(stops), center, radius};
}

// Integer fields drop the fraction before the range matters: 24.9 gives 24 and -0.5 gives 0, while
// -1 and 70000 fall outside 0 to 65535 and leave the default. Strings count when Lua can read them
// as numbers, so ' 0x10 ' gives 16. NaN and 'abc' change nothing.
TEST(LuaReader, NumericConversions) {
  check({
      {"{height = 70000}", nullptr},
      {"{height = -1}", nullptr},
      {"{height = 'abc'}", nullptr},
      {"{height = 0/0}", nullptr},
      {"{height = 24.9}", [](auto& c) { c.height = 24; }},
      {"{height = '30'}", [](auto& c) { c.height = 30; }},
      {"{height = -0.5}", [](auto& c) { c.height = 0; }},
      {"{height = 65535}", [](auto& c) { c.height = 65535; }},
      {"{height = ' 0x10 '}", [](auto& c) { c.height = 16; }},
      {"{margin = {top = '1.5', left = 'x'}}", [](auto& c) { c.margin.top = 1.5; }},
      {"{opacity = 0.5}", nullptr},
      {"{animations = {enabled = true, duration = 4294967296}}",
       [](auto& c) { c.animations.enabled = true; }},
      {"{modules = {cpu = {interval = 2.9}}}", [](auto& c) { c.modules.cpu.interval = 2; }},
      {"{modules = {cpu = {interval = '5'}}}", [](auto& c) { c.modules.cpu.interval = 5; }},
      {"{modules = {cpu = {interval = -1}}}", nullptr},
      {"{modules = {cpu = {interval = 5000000000}}}", nullptr},
      {"{modules = {cpu = {interval = {}}}}", nullptr},
      {"{modules = {window_title = {max_length = 2^60, show_icon = true}}}",
       [](auto& c) { c.modules.window_title.max_length = std::uint64_t{1} << 60; }},
      {"{modules = {tray = {spacing = '2', icon_size = 24.5}}}",
       [](auto& c) {
         c.modules.tray.spacing = 2.0;
         // The same table shows both conversions: the floating-point spacing takes '2' as 2.0, and
         // the integer icon size cuts 24.5 to 24.
         c.modules.tray.icon_size = 24;
       }},
      // Texts: numbers in Lua's own text form.
      {"{modules = {cpu = {format = 42}}}", [](auto& c) { c.modules.cpu.format = "42"; }},
      {"{modules_left = {5, 2.5, 3.0, 1e100}}",
       [](auto& c) {
         // The integer 5 and the float 3.0 stay distinguishable as text, because Lua prints a
         // float with its fraction or exponent.
         c.modules_left = {"5", "2.5", "3.0", "1e+100"};
       }},
      {"{foreground = '\\255'}", nullptr},
  });
}

// Separates two kinds of fallback. A value of the wrong type leaves the default untouched, while a
// table of the right kind replaces the whole group, and its missing keys take the reader's own
// fallbacks, which can differ from the default record.
TEST(LuaReader, BooleansAndFallbacks) {
  check({
      {"{}", nullptr},
      {"{position = 'BOTTOM'}", [](auto& c) { c.position = Position::Bottom; }},
      {"{position = 'left'}", nullptr},
      {"{position = true}", nullptr},
      {"{padding = 5}", nullptr},
      {"{padding = {left = 4}}",
       [](auto& c) {
         // The sides run top, right, bottom, left, so `left = 4` lands in the last place and the
         // sides not given become 0.
         c.padding = {0, 0, 0, 4};
       }},
      {"{background = 5}", nullptr},
      {"{background = true}", nullptr},
      {"{background = '\\255'}", nullptr},
      {"{background = '#123456'}", [](auto& c) { c.background = std::string("#123456"); }},
      {"{background = {type = 'Radial', direction = 'VERTICAL', radius = '0.3'}}",
       [](auto& c) {
         // The names match in any letter case, as 'Radial' and 'VERTICAL' show, and a numeric
         // string serves as the radius.
         c.background =
             gradient(GradientType::Radial, GradientDirection::Vertical, {}, std::nullopt, 0.3);
       }},
      {"{background = {type = 'linear', direction = 'diagonal'}}",
       [](auto& c) { c.background = gradient(GradientType::Linear, GradientDirection::Diagonal); }},
      {"{background = {type = 1, direction = 'up', center = {x = 0.2}}}",
       [](auto& c) {
         // An unusable type falls back to linear and an unknown direction to horizontal. A centre
         // with only x gets 0.5 for y.
         c.background =
             gradient(GradientType::Linear, GradientDirection::Horizontal, {}, std::pair{0.2, 0.5});
       }},
      {"{background = {center = {0.1, 0.9}, stops = 'none'}}",
       [](auto& c) {
         // The centre is read by the keys x and y, so the positional {0.1, 0.9} supplies neither
         // and both become 0.5. It still counts as a centre being present.
         c.background =
             gradient(GradientType::Linear, GradientDirection::Horizontal, {}, std::pair{0.5, 0.5});
       }},
      {"{background = {stops = {x = {position = 0}}}}",
       [](auto& c) {
         c.background = gradient(GradientType::Linear, GradientDirection::Horizontal);
       }},
      {"{background = {stops = {{position = 0}, 'red'}}}",
       [](auto& c) {
         // Neither entry yields a stop: the first has no colour and the second is not a table. The
         // gradient itself survives with an empty list.
         c.background = gradient(GradientType::Linear, GradientDirection::Horizontal);
       }},
      {"{shadow = {}}",
       [](auto& c) {
         // An empty shadow table is not the same as no shadow key: the missing `enabled` reads as
         // false and the missing offset as {0, 0}, while colour and blur get their fallbacks.
         c.shadow = ShadowConfig{false, "#00000080", 8.0, {0, 0}};
       }},
      {"{shadow = {offset = {}, enabled = 0, blur = 'x'}}",
       [](auto& c) {
         // An offset table that is present but empty gives {0, 2}, unlike the missing offset
         // above. `enabled = 0` is true because Lua treats only nil and false as false.
         c.shadow = ShadowConfig{true, "#00000080", 8.0, {0, 2}};
       }},
      {"{shadow = {offset = {x = 3, y = 4}, color = '#fff', blur = 2}}",
       [](auto& c) {
         c.shadow = ShadowConfig{false, "#fff", 2.0, {3, 4}};
       }},
      {"{animations = {}}",
       [](auto& c) {
         c.animations = {false, 150, "ease-out-cubic"};
       }},
      {"{separator = {}}", nullptr},
      {"{separator = {text = '|', padding = {top = 1}}}",
       [](auto& c) {
         c.separator = {"|", "#555555", {1, 0, 0, 0}};
       }},
      {"{border = {color = 1}}",
       [](auto& c) {
         c.border = {0.0, "1", 0.0};
       }},
      {"{fonts = 'Sans:size=9'}", nullptr},
      {"{fonts = {'Sans', 9}}",
       [](auto& c) {
         // Numbers in the list become text. The next case shows the limit: one entry that can't be
         // text empties the whole list, so 'Sans' is not kept either.
         c.fonts = {"Sans", "9"};
       }},
      {"{fonts = {'Sans', {}}}", [](auto& c) { c.fonts.clear(); }},
      {"{modules_center = {name = 'cpu'}}", [](auto& c) { c.modules_center.clear(); }},
      // Module tables: missing booleans read as false, styles rebuilt from their own table.
      {"{modules = {window_title = {max_length = 30}}}",
       [](auto& c) {
         c.modules.window_title.max_length = 30;
         // The default is true, which is why the 2^60 case in NumericConversions has to give
         // `show_icon = true` to see only the length change.
         c.modules.window_title.show_icon = false;
       }},
      {"{modules = {workspaces = {focused = {background = '#000'}}}}",
       [](auto& c) {
         c.modules.workspaces.show_urgent = false;
         c.modules.workspaces.focused = {"#000", "#ffffff", std::nullopt};
       }},
      {"{modules = {workspaces = {show_urgent = 1, urgent = {underline = {}}}}}",
       [](auto& c) {
         // An empty underline table still creates an underline, with width 2.0 and an empty
         // colour. `show_urgent = 1` is truthy, so that flag stays at its default here.
         c.modules.workspaces.urgent = {"transparent", "#ffffff", UnderlineConfig{2.0, ""}};
       }},
      {"{modules = {cpu = 'fast', datetime = {}}}",
       [](auto& c) { c.modules.datetime.tooltip = false; }},
      {"{modules = {memory = {warning_foreground = '#000', format = 'm'}}}",
       [](auto& c) { c.modules.memory.format = "m"; }},
      {"{modules = {status = {host = 'far'}, quick_settings = {enabled = false}}}", nullptr},
      {"{modules = {tray = {padding = {left = 6}}}}",
       [](auto& c) {
         c.modules.tray.padding = {0, 0, 0, 6};
       }},
      {"{modules = {network = {interface = 'eth0'}}}",
       [](auto& c) { c.modules.network.interface = "eth0"; }},
      {"{modules = {filesystem = {mountpoint = '/home'}, pulseaudio = {scroll_step = 2}}}",
       [](auto& c) {
         c.modules.filesystem.mountpoint = "/home";
         c.modules.pulseaudio.scroll_step = 2;
       }},
      {"{modules = {script = {vpn = {exec = 'vpn-status'}}}}",
       [](auto& c) { c.modules.script["vpn"].exec = "vpn-status"; }},
      {"{modules = {script = {vpn = {tail = 1, font_size = '12', interval = 0}}}}",
       [](auto& c) {
         // Indexing creates the entry with ScriptConfig defaults, so a script without `exec` is
         // accepted from Lua. In the case after this one, a single entry that is not a table
         // discards every script.
         auto& script = c.modules.script["vpn"];
         script.interval = 0;
         script.tail = true;
         script.font_size = 12.0;
       }},
      {"{modules = {script = {vpn = {exec = 'x'}, other = 'y'}}}", nullptr},
      {"{modules = {script = {[7] = {exec = 'x'}}}}",
       [](auto& c) { c.modules.script["7"].exec = "x"; }},
  });
}

// Module lists keep their index order, while gradient stops and icons come out in ascending order
// of position or threshold, whatever order they were written in.
TEST(LuaReader, OrderAndSorting) {
  const std::vector<BatteryIcon> default_battery = BatteryConfig{}.icons;
  check({
      {"{modules_right = {'a', 'b', 'c'}}",
       [](auto& c) {
         c.modules_right = {"a", "b", "c"};
       }},
      {"{modules_right = (function() local t = {} t[3] = 'c' t[2] = 'b' t[1] = 'a' return t "
       "end)()}",
       [](auto& c) {
         // The table is filled from index 3 down to 1, so the result has to follow the indices and
         // not the order of insertion.
         c.modules_right = {"a", "b", "c"};
       }},
      {"{background = {stops = {{position = 1.0, color = 'a'}, {position = 0.0, color = 'b'}}}}",
       [](auto& c) {
         c.background = gradient(GradientType::Linear, GradientDirection::Horizontal,
                                 {{0.0, "b"}, {1.0, "a"}});
       }},
      {"{background = {stops = {{position = 0.5, color = 'a'}, {position = '0.5', color = 'b'}, "
       "{color = 'c'}}}}",
       [](auto& c) {
         // 'c' has no position, gets 0.0 and moves to the front. The other two tie at 0.5, one of
         // them given as a string, and keep their written order, so the sort must be stable.
         c.background = gradient(GradientType::Linear, GradientDirection::Horizontal,
                                 {{0.0, "c"}, {0.5, "a"}, {0.5, "b"}});
       }},
      {"{modules = {battery = {icons = {{threshold = 50, icon = 'h'}, {icon = 'f'}, "
       "{threshold = 10, icon = 'l'}, {threshold = 50, icon = 'h2'}}}}}",
       [](auto& c) {
         // An icon without a threshold gets 100 and goes last. 'h' stays before 'h2' because equal
         // thresholds keep their order.
         c.modules.battery.icons = {{10, "l"}, {50, "h"}, {50, "h2"}, {100, "f"}};
       }},
      {"{modules = {battery = {icons = {}}}}", [](auto& c) { c.modules.battery.icons.clear(); }},
      {"{modules = {battery = {icons = {low = {threshold = 1}}}}}",
       [](auto& c) { c.modules.battery.icons.clear(); }},
      {"{modules = {battery = {icons = 'none'}}}", nullptr},
      {"{modules = {pulseaudio = {icons = {{threshold = 66, icon = 'hi'}, {threshold = 0}}}}}",
       [](auto& c) {
         // A missing icon text becomes an empty string and the entry stays, unlike a gradient stop
         // without a colour, which is dropped.
         c.modules.pulseaudio.icons = {{0, ""}, {66, "hi"}};
       }},
  });
}

// Reading a key can run Lua code, and an error raised there must cost only that key. The
// self-referring `__index` and the yield inside a metamethod fall back in the same way, and
// `__tostring` is not used to obtain a number.
TEST(LuaReader, MisbehavingTablesFallBack) {
  check({
      // Every read raises: every key is unusable.
      {"setmetatable({}, {__index = function() error('boom') end})", nullptr},
      // Metamethods are honoured.
      {"setmetatable({}, {__index = function(_, key) if key == 'height' then return 48 end end})",
       [](auto& c) { c.height = 48; }},
      // A boolean whose read raises keeps its default, as does every other key.
      {"{modules = {workspaces = setmetatable({}, {__index = function() error('x') end})}}",
       nullptr},
      // ... and in a shadow table that default is "enabled".
      {"{shadow = setmetatable({}, {__index = function() error('x') end})}",
       [](auto& c) { c.shadow = ShadowConfig{}; }},
      {"(function() local t = setmetatable({}, {}) getmetatable(t).__index = t return t end)()",
       nullptr},
      {"setmetatable({}, {__index = function() coroutine.yield() end})", nullptr},
      {"{height = setmetatable({}, {__tostring = function() return '40' end})}", nullptr},
      // A read that grows the list being walked sees the entries of the walk's start.
      {"(function() local stops = {} stops[1] = setmetatable({}, {__index = function() "
       "for i = 2, 50 do stops[i] = {position = i} end return 0.5 end}) "
       "return {background = {stops = stops}} end)()",
       [](auto& c) {
         // Reading the first stop adds entries 2 to 50, yet only one stop is expected, so the
         // length must be taken before any entry is read. The 0.5 returned for every key serves as
         // position 0.5 and as colour text "0.5".
         c.background =
             gradient(GradientType::Linear, GradientDirection::Horizontal, {{0.5, "0.5"}});
       }},
  });
}

TEST(LuaReader, HugeLists) {
  const ConfigDir config;
  const auto bar = config.bar(
      "(function() local t = {} for i = 1, 200000 do t[i] = 'm' .. i end "
      "return {modules_left = t} end)()");
  // An assertion that stops the test, since front() and back() below are undefined on an empty
  // vector.
  ASSERT_EQ(bar.modules_left.size(), 200000u);
  EXPECT_EQ(bar.modules_left.front(), "m1");
  EXPECT_EQ(bar.modules_left.back(), "m200000");
}

}  // namespace
}  // namespace vindle::config
