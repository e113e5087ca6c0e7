// The TOML reader: the general reading rules, the bar record and the records directly below it,
// the background, and whole documents (syntax errors, positions, odd input).

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "toml_cases.hpp"

namespace vindle::config::test {
namespace {

// Two kinds of refusal are kept apart here: a value of the right kind but out of range is an
// "invalid value", one of the wrong kind an "invalid type". Conversion goes one way only: the
// integer 1 is accepted for the f64 opacity, but 32.0 is refused for the u16 height although it is
// a whole number. Date-times are reported as "map".
TEST(TomlReader, ValueKinds) {
  // 65535 is the last height accepted and 65536 the first refused. Opacity has no range check at
  // this stage, so 2.5, -1, 1e300 and -inf are stored as given.
  check_all({
      ok("height = 0", [](BarConfig& c) { c.height = 0; }),
      ok("height = 65535", [](BarConfig& c) { c.height = 65535; }),
      err("height = -1", "invalid value: integer `-1`, expected u16", {"height"}, "-1"),
      err("height = 65536", "invalid value: integer `65536`, expected u16", {"height"}),
      err("height = 32.0", "invalid type: floating point `32.0`, expected u16", {"height"}),
      err("height = \"32\"", "invalid type: string \"32\", expected u16", {"height"}),
      err("height = true", "invalid type: boolean `true`, expected u16", {"height"}),
      err("height = [32]", "invalid type: sequence, expected u16", {"height"}),
      err("height = 1979-05-27", "invalid type: map, expected u16", {"height"}),
      ok("opacity = 1", [](BarConfig& c) { c.opacity = 1.0; }),
      ok("opacity = 2.5", [](BarConfig& c) { c.opacity = 2.5; }),
      ok("opacity = -1", [](BarConfig& c) { c.opacity = -1.0; }),
      ok("opacity = 1e300", [](BarConfig& c) { c.opacity = 1e300; }),
      ok("opacity = -inf", [](BarConfig& c) { c.opacity = -INFINITY; }),
      err("opacity = \"1\"", "invalid type: string \"1\", expected f64", {"opacity"}),
      ok("foreground = \"\"", [](BarConfig& c) { c.foreground = ""; }),
      ok("foreground = \" a\\tb \"", [](BarConfig& c) { c.foreground = " a\tb "; }),
      err("foreground = 1", "invalid type: integer `1`, expected a string", {"foreground"}),
      err("foreground = 1.5", "invalid type: floating point `1.5`, expected a string",
          {"foreground"}),
      err("foreground = {}", "invalid type: map, expected a string", {"foreground"}),
      err("foreground = 07:32:00", "invalid type: map, expected a string", {"foreground"}),
      ok("fonts = []", [](BarConfig& c) { c.fonts.clear(); }),
      ok("modules_left = []", [](BarConfig& c) { c.modules_left.clear(); }),
      ok("modules_center = [\"x\", \"\"]",
         [](BarConfig& c) {
           // A given list takes the place of the default one instead of being appended to it, and
           // an empty string stays as an element.
           c.modules_center = {"x", ""};
         }),
      ok("modules_right = [\"b\", \"a\"]",
         [](BarConfig& c) {
           // The order of the file is kept, "b" before "a"; sorting the names would break this
           // case.
           c.modules_right = {"b", "a"};
         }),
      err("fonts = \"mono\"", "invalid type: string \"mono\", expected a sequence", {"fonts"}),
      err("fonts = [\"a\", 2]", "invalid type: integer `2`, expected a string", {"fonts"}, "2"),
      err("fonts = {a = \"b\"}", "invalid type: map, expected a sequence", {"fonts"}),
  });
}

// The texts of found values that need care: escapes, floats, the .0 of integral floats.
TEST(TomlReader, FoundValueTexts) {
  // Floats are written in plain decimal at every magnitude, with the fewest digits that read
  // back to the same value.
  const auto found_float = [](const std::string& toml, const std::string& text) {
    // Height takes integers only, so a float of any size is refused and its text quoted in the
    // message. That makes this key a probe for the number formatting alone.
    return err("height = " + toml, "invalid type: floating point `" + text + "`, expected u16",
               {"height"});
  };
  // The zero counts follow from the exponents. 1.7976931348623157e308 has 16 digits after its
  // point, so 308 - 16 = 292 zeros follow the digits; 5e-324 puts its 5 in the 324th decimal
  // place, after 323 zeros. Negative zero keeps its sign, and nan is spelled `NaN`. The two ends
  // of the signed 64-bit range must still parse as integers and fail only on the u16 check.
  // Strings are escaped again when quoted, so a newline appears as \n.
  check_all({
      found_float("32.0", "32.0"),
      found_float("1.5", "1.5"),
      found_float("0.1", "0.1"),
      found_float("-2.5e-3", "-0.0025"),
      found_float("123.456e3", "123456.0"),
      found_float("1e15", "1000000000000000.0"),
      found_float("1e16", "10000000000000000.0"),
      found_float("1e20", "100000000000000000000.0"),
      found_float("1.5e-7", "0.00000015"),
      found_float("1e-5", "0.00001"),
      found_float("1e300", "1" + std::string(300, '0') + ".0"),
      found_float("1.7976931348623157e308", "17976931348623157" + std::string(292, '0') + ".0"),
      found_float("5e-324", "0." + std::string(323, '0') + "5"),
      found_float("-1_000.0", "-1000.0"),
      err("height = \"a\\\"b\\\\c\\n\"", "invalid type: string \"a\\\"b\\\\c\\n\", expected u16",
          {"height"}),
      err("height = -0.0", "invalid type: floating point `-0.0`, expected u16", {"height"}),
      err("height = nan", "invalid type: floating point `NaN`, expected u16", {"height"}),
      err("height = -inf", "invalid type: floating point `-inf`, expected u16", {"height"}),
      err("height = 9223372036854775807",
          "invalid value: integer `9223372036854775807`, expected u16", {"height"}),
      err("height = -9223372036854775808",
          "invalid value: integer `-9223372036854775808`, expected u16", {"height"}),
  });
}

// A position is either a plain string or a table with exactly one key, the variant's name, whose
// value must be an empty table or an empty array. The header [position.top] is just another
// spelling of that table form.
TEST(TomlReader, Position) {
  // Names must match exactly, so "Top" and "bottom " with its trailing blank are both unknown. For
  // an unknown name in table form the error points at the key `left`, not at the table around it.
  // A case without a change function expects the plain defaults, so top is the default position.
  check_all({
      ok("position = \"top\""),
      ok("position = \"bottom\"", [](BarConfig& c) { c.position = Position::Bottom; }),
      ok("position = { bottom = {} }", [](BarConfig& c) { c.position = Position::Bottom; }),
      ok("position = { bottom = [] }", [](BarConfig& c) { c.position = Position::Bottom; }),
      ok("[position.top]"),
      err("position = \"Top\"", "unknown variant `Top`, expected `top` or `bottom`", {"position"},
          "\"Top\""),
      err("position = \"bottom \"", "unknown variant `bottom `, expected `top` or `bottom`",
          {"position"}),
      err("position = \"left\"", "unknown variant `left`, expected `top` or `bottom`",
          {"position"}),
      err("position = { left = {} }", "unknown variant `left`, expected `top` or `bottom`",
          {"position"}, "left"),
      err("position = {}", "wanted exactly 1 element, found 0 elements", {"position"}),
      err("position = { top = {}, bottom = {} }", "wanted exactly 1 element, more than 1 element",
          {"position"}),
      err("position = { bottom = { a = 1 } }", "expected empty table", {"position"}),
      err("position = { bottom = [1] }", "expected empty array", {"position"}),
      err("position = { bottom = 1 }", "expected table, found integer", {"position"}, "1"),
      err("position = { bottom = \"x\" }", "expected table, found string", {"position"}),
      err("position = { bottom = 1979-05-27 }", "expected table, found datetime", {"position"}),
      err("position = 1", "wanted string or table", {"position"}),
      err("position = [\"top\"]", "wanted string or table", {"position"}),
      err("position = 1979-05-27", "wanted string or table", {"position"}),
  });
}

// Keys are matched byte for byte; whatever a record does not know is skipped unseen.
TEST(TomlReader, UnknownKeysAreSkipped) {
  // Skipping covers the whole value, nested content included: height = "no" under
  // [another_program] and interval = -1 inside `extra` would be errors if the reader looked at
  // them by name alone. A key that differs only in case, or by a trailing blank inside quotes,
  // counts as unknown too.
  check_all({
      ok("Height = 1\nheightt = 2\n\"height \" = 3"),
      ok("other = [1, \"a\", {b = [true]}, 1979-05-27]"),
      ok("[another_program]\nheight = \"no\"\n[another_program.deep]\nx = [[1], {}]"),
      ok("[margin]\nhorizontal = 3\nTop = 3\nodd = [1, \"a\", {}]"),
      ok("[modules.cpu]\nInterval = -1\nextra = { interval = -1 }"),
      ok("[modules]\nTray = 1\ntrayy = \"x\"\nclock = []"),
  });
}

// Of two bad values the first in the file is reported, whatever the order of their keys.
TEST(TomlReader, FirstFaultInDocumentOrder) {
  // The pairs are chosen so that a walk over sorted keys would fail. With [modules.memory] before
  // [modules.cpu], sorted order would meet the -1 of cpu first, while -2 is expected; in the
  // margin case it would meet left before top.
  check_all({
      err("opacity = \"x\"\nheight = -1", "invalid type: string \"x\", expected f64", {"opacity"}),
      err("height = -1\nopacity = \"x\"", "invalid value: integer `-1`, expected u16", {"height"}),
      err("[modules.memory]\ninterval = -2\n[modules.cpu]\ninterval = -1",
          "invalid value: integer `-2`, expected u32", {"modules", "memory", "interval"}),
      err("margin = { top = \"b\", left = \"a\" }", "invalid type: string \"b\", expected f64",
          {"margin", "top"}),
      // A wrong value comes before a missing required key of the same table.
      err("[modules.script.s]\ninterval = \"x\"", "invalid type: string \"x\", expected u32",
          {"modules", "script", "s", "interval"}),
  });
}

// Each of these records can be written as a table or as an array whose elements fill the members
// in declaration order. Missing members get the record's own fallback, and a date-time reads like
// an empty table. Other scalars are refused with the name of the expected struct.
TEST(TomlReader, FrameRecords) {
  // Array elements add nothing to the key path: the bad "x" in margin is reported under
  // {"margin"}, and only the range narrows down to the element. [[margin]] makes an array whose
  // first element is a table, so that table is tried as the first number and fails with "expected
  // f64".
  check_all({
      ok("[padding]\nleft = 4",
         [](BarConfig& c) {
           // The member order is top, right, bottom, left, so left is the fourth number.
           c.padding = {0, 0, 0, 4};
         }),
      ok("padding = [1, 2]",
         [](BarConfig& c) {
           // Filling is purely positional: [1, 2] sets top and right. It is not a vertical and
           // horizontal shorthand, so bottom and left stay 0.
           c.padding = {1, 2, 0, 0};
         }),
      ok("padding = [1, 2, 3, 4, 5]",
         [](BarConfig& c) {
           c.padding = {1, 2, 3, 4};
         }),
      ok("padding = [1, 2, 3, 4, \"x\", {}]",
         [](BarConfig& c) {
           // Surplus elements are dropped without a type check, which is why "x" and {} after the
           // fourth number raise no error.
           c.padding = {1, 2, 3, 4};
         }),
      ok("padding = []", [](BarConfig& c) { c.padding = {}; }),
      ok("padding = 1979-05-27T07:32:00Z", [](BarConfig& c) { c.padding = {}; }),
      ok("margin = { top = 4 }",
         [](BarConfig& c) {
           c.margin = {4, 0, 0, 0};
         }),
      ok("margin.left = -1.5",
         [](BarConfig& c) {
           // A dotted key builds the same table as a header would. Negative margins are accepted.
           c.margin = {0, 0, 0, -1.5};
         }),
      err("padding = 8", "invalid type: integer `8`, expected struct Padding", {"padding"}),
      err("margin = 8", "invalid type: integer `8`, expected struct Margin", {"margin"}),
      err("margin = \"1\"", "invalid type: string \"1\", expected struct Margin", {"margin"}),
      err("margin = 1.5", "invalid type: floating point `1.5`, expected struct Margin", {"margin"}),
      err("margin = false", "invalid type: boolean `false`, expected struct Margin", {"margin"}),
      err("margin = [1, \"x\"]", "invalid type: string \"x\", expected f64", {"margin"}, "\"x\""),
      err("[[margin]]\ntop = 1", "invalid type: map, expected f64", {"margin"}),
      ok("[border]\nwidth = 2",
         [](BarConfig& c) {
           // A border that gives only its width gets an empty color and 0 for the last member.
           c.border = {2, "", 0};
         }),
      ok("border = [1, \"red\"]",
         [](BarConfig& c) {
           c.border = {1, "red", 0};
         }),
      err("border = \"red\"", "invalid type: string \"red\", expected struct BorderConfig",
          {"border"}),
      err("border = { color = 1 }", "invalid type: integer `1`, expected a string",
          {"border", "color"}),
      ok("[shadow]", [](BarConfig& c) { c.shadow = ShadowConfig{}; }),
      ok("shadow = {}", [](BarConfig& c) { c.shadow = ShadowConfig{}; }),
      ok("shadow = []", [](BarConfig& c) { c.shadow = ShadowConfig{}; }),
      ok("shadow = 1979-05-27", [](BarConfig& c) { c.shadow = ShadowConfig{}; }),
      ok("shadow = { enabled = false }",
         [](BarConfig& c) {
           // Once the table is present, the members it leaves out come from ShadowConfig itself:
           // color #00000080, then 8, then a zero offset.
           c.shadow = ShadowConfig{false, "#00000080", 8, {0, 0}};
         }),
      ok("shadow = { offset = [2] }",
         [](BarConfig& c) {
           // The nested offset follows the same array rule: one element sets x and leaves y at 0.
           c.shadow = ShadowConfig{true, "#00000080", 8, {2, 0}};
         }),
      ok("shadow = { offset = { y = 3 } }",
         [](BarConfig& c) {
           c.shadow = ShadowConfig{true, "#00000080", 8, {0, 3}};
         }),
      ok("shadow = [true, \"#fff\", 4]",
         [](BarConfig& c) {
           // The first three elements are enabled, color and the number after it; the offset has
           // no element and stays {0, 0}.
           c.shadow = ShadowConfig{true, "#fff", 4, {0, 0}};
         }),
      err("shadow = false", "invalid type: boolean `false`, expected struct ShadowConfig",
          {"shadow"}),
      err("shadow = { offset = 2 }", "invalid type: integer `2`, expected struct ShadowOffset",
          {"shadow", "offset"}, "2"),
      err("shadow = { enabled = \"yes\" }", "invalid type: string \"yes\", expected a boolean",
          {"shadow", "enabled"}),
  });
}

// These records follow the table and array rules of the frame records, here with a boolean, a u32
// and a nested record as members.
TEST(TomlReader, AnimationAndSeparator) {
  // The u32 range ends at 4294967295, so 4294967296 is the first duration refused. In the pair
  // `animation = 1` and `animations = 1` the first key is unknown and skipped, so the error
  // belongs to the second. [[animations]] fails on its first element, a table where the boolean
  // `enabled` is expected.
  check_all({
      ok("[animations]\nduration = 300", [](BarConfig& c) { c.animations.duration = 300; }),
      ok("animations = { enabled = false }", [](BarConfig& c) { c.animations.enabled = false; }),
      ok("animations = []"),
      ok("animations = [false]", [](BarConfig& c) { c.animations.enabled = false; }),
      ok("animations = [true, 1, \"\", {bad = 1}]",
         [](BarConfig& c) {
           // The record has three members, so the fourth element {bad = 1} is never read.
           c.animations = {true, 1, ""};
         }),
      ok("animations = 1979-05-27"),
      err("animations = { duration = -1 }", "invalid value: integer `-1`, expected u32",
          {"animations", "duration"}),
      err("animations = { duration = 4294967296 }",
          "invalid value: integer `4294967296`, expected u32", {"animations", "duration"}),
      err("animations = { duration = 1.5 }", "invalid type: floating point `1.5`, expected u32",
          {"animations", "duration"}),
      err("[[animations]]\nenabled = true", "invalid type: map, expected a boolean",
          {"animations"}),
      err("animation = 1\nanimations = 1",
          "invalid type: integer `1`, expected struct AnimationConfig", {"animations"}),
      ok("[separator]\ntext = \"|\"", [](BarConfig& c) { c.separator.text = "|"; }),
      ok("separator.padding.left = 4",
         [](BarConfig& c) {
           // The dotted key creates both tables, separator and padding. Only left is given, so the
           // other three sides are 0.
           c.separator.padding = {0, 0, 0, 4};
         }),
      ok("separator = [\"a\", \"b\"]",
         [](BarConfig& c) { c.separator.text = "a", c.separator.foreground = "b"; }),
      ok("separator = [\"a\", \"b\", [1, 2, 3, 4]]",
         [](BarConfig& c) {
           // Array forms nest: the third element is itself a padding written as an array.
           c.separator = {"a", "b", {1, 2, 3, 4}};
         }),
      ok("separator = 1979-05-27"),
      err("separator = 1", "invalid type: integer `1`, expected struct SeparatorConfig",
          {"separator"}),
      err("separator = { padding = \"x\" }", "invalid type: string \"x\", expected struct Padding",
          {"separator", "padding"}),
      err("[[separator]]\ntext = \"a\"", "invalid type: map, expected a string", {"separator"}),
  });
}

// The background is tried as a string and as a gradient. When neither fits, the reader gives one
// fixed message for the whole value, so details such as a bad stop color show up neither in the
// message nor in the key path, which ends at "background".
TEST(TomlReader, Background) {
  const std::string no_match = "data did not match any variant of untagged enum BackgroundConfig";
  // Builds the expected change for gradients without center and radius; the two trailing {} leave
  // both unset. Cases that set them spell out the whole GradientConfig.
  const auto gradient = [](GradientType type, GradientDirection direction,
                           std::vector<GradientStopConfig> stops) {
    // The capture must be by value, because the returned lambda runs after the parameters of this
    // call are gone.
    return [=](BarConfig& c) { c.background = GradientConfig{type, direction, stops, {}, {}}; };
  };
  // In the file this type is written "gradient"; the spelling "linear" is refused, as is "Radial"
  // with a capital.
  const auto linear = GradientType::Linear;
  const auto radial = GradientType::Radial;
  // Horizontal is also the direction a gradient gets when its table names none.
  const auto horizontal = GradientDirection::Horizontal;
  const std::vector<GradientStopConfig> two = {{0.0, "#000000"}, {1.0, "#ffffff"}};
  // Arrays are stricter here than in the frame records: a stop needs exactly two elements, as does
  // center, and a sixth element of the gradient array is an error instead of being dropped.
  // Unknown keys in tables, such as angle, or opacity in a stop, are still skipped. Stops are
  // required but may be empty, and they keep the file's order even when positions fall from 1 to
  // 0. The error covers the header for a [background] table and the entire value for an inline
  // one.
  check_all({
      ok("background = \"#33ccff\"", [](BarConfig& c) { c.background = "#33ccff"; }),
      ok("background = \"\"", [](BarConfig& c) { c.background = ""; }),
      ok("[background]\ntype = \"radial\"\nstops = [[0, \"#000000\"], [1, \"#ffffff\"]]",
         gradient(radial, horizontal, two)),
      ok("background = { type = \"gradient\", direction = \"vertical\", stops = [] }",
         gradient(linear, GradientDirection::Vertical, {})),
      ok("[background]\ntype = \"gradient\"\ndirection = \"diagonal\"\nangle = 45\n"
         "stops = [{ color = \"#000000\", position = 0.0 }, { position = 1, color = \"#ffffff\", "
         "opacity = 1 }]",
         gradient(linear, GradientDirection::Diagonal, two)),
      ok("[background]\ntype = \"gradient\"\n[[background.stops]]\nposition = 0\ncolor = "
         "\"#000000\"\n[[background.stops]]\nposition = 1.0\ncolor = \"#ffffff\"",
         gradient(linear, horizontal, two)),
      ok("background = { type = \"gradient\", stops = [[1, \"b\"], [0, \"a\"]] }",
         gradient(linear, horizontal, {{1, "b"}, {0, "a"}})),
      ok("background = { type = \"radial\", stops = [], center = [0.5, 1], radius = 1 }",
         [](BarConfig& c) {
           // The integer 1 in center becomes 1.0, as it does for radius.
           c.background = GradientConfig{
               GradientType::Radial, GradientDirection::Horizontal, {}, std::pair{0.5, 1.0}, 1.0};
         }),
      ok("background = [\"radial\", \"vertical\", [[0, \"#000000\"]]]",
         gradient(radial, GradientDirection::Vertical, {{0, "#000000"}})),
      ok("background = [\"radial\", \"vertical\", [], [0, 0], 2.5]",
         [](BarConfig& c) {
           // In array form the members come in the order type, direction, stops, center, radius.
           c.background = GradientConfig{
               GradientType::Radial, GradientDirection::Vertical, {}, std::pair{0.0, 0.0}, 2.5};
         }),
      err("[background]\ntype = \"gradient\"", no_match, {"background"}, "[background]"),
      err("background = { stops = [] }", no_match, {"background"}),
      err("background = { type = \"linear\", stops = [] }", no_match, {"background"}),
      err("background = { type = \"Radial\", stops = [] }", no_match, {"background"}),
      err("background = { type = \"radial\", direction = \"up\", stops = [] }", no_match,
          {"background"}),
      err("background = { type = \"radial\", stops = [], center = [0.5] }", no_match,
          {"background"}),
      err("background = { type = \"radial\", stops = [], center = [0.5, 0.5, 0.5] }", no_match,
          {"background"}),
      err("background = { type = \"radial\", stops = [], center = { x = 0.5, y = 0.5 } }", no_match,
          {"background"}),
      err("background = { type = \"radial\", stops = [], radius = true }", no_match,
          {"background"}),
      err("background = { type = \"radial\", stops = [[0, \"a\", 1]] }", no_match, {"background"}),
      err("background = { type = \"radial\", stops = [{ position = 0 }] }", no_match,
          {"background"}),
      err("background = { type = \"radial\", stops = [1979-05-27] }", no_match, {"background"}),
      err("background = { type = \"radial\", stops = [[0, 5]] }", no_match, {"background"},
          "{ type = \"radial\", stops = [[0, 5]] }"),
      err("background = [\"radial\", \"vertical\", [], [0, 0], 1, 1]", no_match, {"background"}),
      err("background = [\"radial\", \"vertical\"]", no_match, {"background"}),
      err("background = [\"radial\"]", no_match, {"background"}),
      err("background = []", no_match, {"background"}),
      err("background = 5", no_match, {"background"}, "5"),
      err("background = true", no_match, {"background"}),
      err("background = 1979-05-27", no_match, {"background"}),
      err("background = { color = \"#ffffff\" }", no_match, {"background"}),
  });
}

// A record given in the file replaces the enclosing default whole: its missing members take the
// record's own missing-key values.
TEST(TomlReader, GivenRecordsReplaceDefaultsWhole) {
  // A scalar key touches nothing but itself, so the height case leaves the rest of the defaults
  // alone. The replacing concerns records, and applies again to a record inside a record.
  check_all({
      ok("height = 40", [](BarConfig& c) { c.height = 40; }),
      ok("[padding]\nright = 1",
         [](BarConfig& c) {
           // Were the file merged into the default padding, top, bottom and left would keep their
           // default values; they must be 0 instead.
           c.padding = {0, 1, 0, 0};
         }),
      ok("separator = { padding = { left = 4 } }",
         [](BarConfig& c) {
           c.separator.padding = {0, 0, 0, 4};
         }),
  });
}

TEST(TomlReader, EmptyDocumentsGiveTheDefaults) {
  // The third text is a lone UTF-8 byte order mark, and the last one mixes both line endings.
  for (const std::string text :
       {"", "# only a comment\n\n   # another\n", "\xEF\xBB\xBF", "\n\r\n"}) {
    // Quoting makes line breaks and the byte order mark visible when a case fails.
    SCOPED_TRACE(debug_quote(text));
    EXPECT_TRUE(parse_toml_config(text) == BarConfig{});
  }
}

TEST(TomlReader, ByteOrderMarkAndLineEndings) {
  BarConfig expected;
  expected.height = 3;
  expected.foreground = "a";
  // The carriage return must end up neither in the number nor in the string.
  EXPECT_TRUE(parse_toml_config("\xEF\xBB\xBFheight = 3\r\nforeground = \"a\"\r\n") == expected);

  // The fault sits on the second line, behind both the three-byte mark and a carriage return. If
  // either were counted in the position but not in the kept document, or the other way round, the
  // covered text would no longer be exactly the value.
  const auto e = read_error("\xEF\xBB\xBFheight = 3\r\nforeground = 1\r\n");
  EXPECT_EQ(covered(e), "1");
  // The same on the first line, where only the byte order mark comes before the value.
  EXPECT_EQ(covered(read_error("\xEF\xBB\xBFheight = -1")), "-1");
}

// Positions count bytes, although the parser counts characters.
TEST(TomlReader, ErrorRangesAreBytes) {
  // The text before the fault holds characters of two, three and four bytes, in a string, a
  // comment and a quoted key. Together they take 10 bytes more than their number of characters, so
  // an unconverted character offset would land 10 bytes too early.
  const std::string text =
      "foreground = \"\xC3\xA9\xF0\x9F\x98\x80\"  # \xE2\x94\x82\n"
      "[modules.cpu]\n"
      "format = \"\xE2\x9A\x99\"\n"
      "\"\xC3\xA9t\xC3\xA9\" = 1\n"
      "interval = -1\n";
  const auto e = read_error(text);
  EXPECT_EQ(e.key_path(), (std::vector<std::string>{"modules", "cpu", "interval"}));
  EXPECT_EQ(e.range().begin, text.find("-1"));
  // The end is exclusive: the two bytes of -1 give begin + 2.
  EXPECT_EQ(e.range().end, text.find("-1") + 2);
  // The error carries the complete text, so its range can be resolved without the caller's copy.
  EXPECT_EQ(e.document(), text);

  // A missing key has no value to point at, so the error covers the header of the table that lacks
  // it.
  const std::string multi = "[modules.cpu.graph]\nenabled = true\nwidth = 1\n";
  const auto missing = read_error(multi);
  EXPECT_EQ(missing.message(), "missing field `style`");
  EXPECT_EQ(covered(missing), "[modules.cpu.graph]");
}

// Faults found by the parser come before any record is read, so they carry no key path. The
// unknown key x does not help either: its oversized integer and its invalid UTF-8 are refused
// although the reader would have skipped the value.
TEST(TomlReader, SyntaxErrorsPointIntoTheDocument) {
  for (const std::string text : {
           "height = 3\nheight = 4\n",             // a key given twice
           "[margin]\ntop = 1\n[margin]\n",        // a table defined twice
           "height = 3\nfonts = [\"a\" \"b\"]\n",  // missing comma
           "height = 3\nx = \"\xFF\"\n",           // invalid UTF-8
           "height = 3\nx = 99999999999999999999\n",
           "height = 3\n\xC3\xA9\n",
       }) {
    SCOPED_TRACE(debug_quote(text));
    const auto e = read_error(text);
    EXPECT_FALSE(e.message().empty());
    EXPECT_TRUE(e.key_path().empty());
    // A syntax error is a point, not a stretch of text, so its range is empty.
    EXPECT_EQ(e.range().begin, e.range().end);
    // The first line of every text is valid, so the position must lie past the first line break.
    // The end of the text is allowed as well, since a fault may only show there.
    EXPECT_GE(e.range().begin, text.find('\n') + 1) << "points at line 2";
    EXPECT_LE(e.range().begin, text.size());
  }
}

// Dotted keys thousands of levels deep would overflow the parser's stack: the reader refuses them
// before parsing, and accepts what stays within its bound.
TEST(TomlReader, AbsurdlyDeepKeysAreRefused) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "a.";
  deep += "b = 1\n";
  const auto e = read_error(deep);
  // Only part of the message is compared here; NestingCountsOnlyWhatNests checks the full wording.
  EXPECT_NE(e.message().find("nested too deeply"), std::string::npos);

  // The header has 2001 parts and the dotted key below it another 2001. That makes 4002 levels,
  // and the array with its table adds only a few, which stays below the limit of 4096. The top key
  // is unknown, so the result equals the defaults.
  std::string header = "[";
  for (int i = 0; i < 2000; ++i) header += "a.";
  header += "b]\nc = 1\n";
  for (int i = 0; i < 2000; ++i) header += "d.";
  header += "e = [{ f = 1 }]\n";
  EXPECT_TRUE(parse_toml_config(header) == BarConfig{});

  // These brackets are never closed, so the text is wrong in two ways. The test asks only for an
  // error with a message, not for which fault is named.
  std::string nested = "x = ";
  for (int i = 0; i < 100000; ++i) nested += "[";
  EXPECT_FALSE(read_error(nested).message().empty());
}

// The depth guard counts what builds nesting (header and dotted-key parts, inline tables, arrays)
// and nothing else: dots in comments, strings, quoted keys, numbers and date-times are free.
TEST(TomlReader, NestingCountsOnlyWhatNests) {
  const auto repeat = [](const std::string& part, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += part;
    return out;
  };
  // With 5000 dots, more than the limit of 4096, a text is refused as soon as the guard counts the
  // dots of a place where they are free.
  const std::string dots = std::string(5000, '.');
  // 4101 decimal points, again more than the limit.
  const std::string floats = "[" + repeat("1.5, ", 4100) + "2.5]";
  // One document with the expected verdict of the depth guard.
  struct Case {
    std::string toml;
    std::string refused_at;  // empty: accepted; else the text at which the refusal points
  };
  // 4096 levels pass and the 4097th is refused. A header and the keys below it add up: 4001 header
  // parts and a key of 96 parts make 4097. The refusal points at the start of the key or header
  // that goes too far, not at the part that crosses the limit; for arrays it points at the bracket
  // itself. After 4091 header parts, b is level 4092 and four brackets reach 4096, so the fifth is
  // refused. The multi-line strings contain escaped quotes and extra closing quotes that must not
  // end them early or late.
  const Case cases[] = {
      {"# " + dots + "\nheight = 3\n", ""},
      {"foreground = \"" + dots + "\"\n", ""},
      {"foreground = '" + dots + "'\n", ""},
      {"foreground = \"\"\"\n" + dots + "\n\\\"\"\"\n" + dots + "\"\"\"\"\n", ""},
      {"foreground = '''" + dots + "\n" + dots + "''''\n", ""},
      {"other = " + floats + "\n", ""},
      {"other = [\n  # " + dots + "\n  1.5, # " + dots + "\n  \"" + dots + "\",\n]\n", ""},
      {"other = [" + repeat("1979-05-27T07:32:00.999999Z, ", 4100) + "]\n", ""},
      {"other = [" + repeat("1979-05-27 07:32:00.5, ", 2000) + "]\n", ""},
      {"\"" + dots + "\" = 1\n'x" + dots + "'.b = 2\n", ""},
      {"[a." + repeat("\"x.y\".", 4093) + "b]\nc = 1\n", ""},  // 4095 parts, then c
      {"[a" + repeat(".a", 4093) + "]\nb = { c = 1 }\n", ""},  // 4094 parts, b 4095, c 4096
      {"a" + repeat(" . a", 4095) + " = 1\n", ""},
      {"[a" + repeat(".a", 4095) + "]\nb = 1\n", "b = 1"},
      {"a" + repeat(".a", 4096) + " = 1\n", "a.a.a"},
      {"[x]\nk = 1\n[[a" + repeat(".a", 4096) + "]]\n", "[[a.a"},
      {"[a" + repeat(".a", 4000) + "]\nb" + repeat(".b", 95) + " = 1\n", "b.b.b"},
      {"x = { y = { z = [{ " + repeat("a.", 4093) + "a = 1 }] } }\n", "a.a.a"},
      {"[a" + repeat(".a", 4090) + "]\nb = [[[[[[1]]]]]]\n", "[[1]]]]"},  // the fifth
      // A string that ends where it does must not hide the key that follows it.
      {"foreground = \"a.\\\"b\"\n" + repeat("k.", 4096) + "k = 1\n", "k.k.k"},
      {"foreground = '''a.'b'''''\n" + repeat("k.", 4096) + "k = 1\n", "k.k.k"},
  };
  for (const auto& c : cases) {
    // The texts run to thousands of characters, so the trace shows only the first 60.
    SCOPED_TRACE(debug_quote(c.toml.substr(0, 60)));
    if (c.refused_at.empty()) {
      // Only acceptance matters, so the result is dropped. Catching the error here puts its
      // message into the failure and lets the remaining cases run.
      try {
        parse_toml_config(c.toml);
      } catch (const TomlError& e) {
        ADD_FAILURE() << "refused: " << e.what();
      }
      // An accepted text has no error to examine, so the checks below must be skipped.
      continue;
    }
    const TomlError e = read_error(c.toml);
    EXPECT_EQ(e.message(), "tables nested too deeply (more than 4096 levels)");
    EXPECT_EQ(e.range().begin, e.range().end);
    // The range is empty and covers no text, so the comparison reads on from its start for the
    // length of the expected snippet.
    EXPECT_EQ(e.document().substr(e.range().begin, c.refused_at.size()), c.refused_at);
  }
}

}  // namespace
}  // namespace vindle::config::test
