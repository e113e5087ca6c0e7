// The loader's order of sources (Lua script, TOML file, built-in defaults) with the exact log lines
// of each way through it. Real files in a temporary configuration directory.

#include "config/loader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/debug_text.hpp"
#include "util/fd.hpp"
#include "util/log.hpp"

namespace vindle::config {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

// Each case sets up its own pair of files, loads once, and compares both the resulting height and
// the full ordered list of log records. A line too many fails as well as a missing one, so the
// lists also prove which sources were not tried.
TEST(ConfigLoaderLoad, FallsBackFromLuaToTomlToDefaults) {
  const test::TempDir dir;
  // One loader serves all cases: it is built before any file exists, and every load looks at the
  // files anew.
  const ConfigLoader loader(dir.path());
  const std::string lua = loader.lua_path().string();
  const std::string toml = loader.toml_path().string();
  // Lua puts this form of the chunk name before the line number in its messages. It shortens long
  // chunk names, so the exact comparison relies on the temporary path being short.
  const std::string chunk = "[string \"" + lua + "\"]";

  // Which source won is told by the height: 41 from Lua, 42 from TOML, 32 built in.
  struct Case {
    // Unset means that the file does not exist, which is not the same as an empty text: an absent
    // TOML file leaves no log line, an empty one is loaded.
    std::optional<std::string> lua_script;
    std::optional<std::string> toml_text;
    std::uint16_t height;
    std::vector<log::Record> lines;
  };
  // A script that runs but sets no bar is a normal outcome, since the same script may configure
  // other things. It is logged at debug level, without a warning, and the TOML file is tried next.
  const std::vector<log::Record> lua_without_bar = {
      {debug, "Attempting to load Lua config from " + lua},
      {info, "Loading config from " + lua},
      {debug, "No vyx.bar table found in config"},
      {debug, "No vyx.bar table in Lua config, trying TOML fallback"},
  };
  // These lines match `toml_ok` below: its height and position show up in the parsed line, so the
  // two have to be changed together.
  const std::vector<log::Record> toml_loaded = {
      {debug, "Attempting to load TOML config from " + toml},
      {info, "Loading config from " + toml},
      {debug, "Parsed TOML config: height=42, position=Bottom"},
      {info, "Loaded config from TOML: " + toml},
  };
  // Takes the first list by value, so the shared prefixes stay unchanged for the cases that use
  // them again.
  const auto join = [](std::vector<log::Record> a, const std::vector<log::Record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string toml_ok = "height = 42\nposition = \"bottom\"\n";
  // The second case has a valid TOML file beside a good script, and its list holds no TOML line: a
  // Lua bar ends the search. A script that fails after setting height 41 gives 42, so nothing of
  // it is kept. Positions count from 1: in `interval = -1` the value follows 11 characters and is
  // reported at column 12.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 32, {{info, "Using default configuration"}}},
      {"vyx.bar = {height = 41}",
       toml_ok,
       41,
       {{debug, "Attempting to load Lua config from " + lua},
        {info, "Loading config from " + lua},
        {debug, "Parsed bar config: height=41, position=Top"},
        {info, "Loaded config from Lua: " + lua}}},
      {"vyx.set('gaps', 4)", std::nullopt, 32,
       join(lua_without_bar, {{info, "Using default configuration"}})},
      {"vyx.set('gaps', 4)", toml_ok, 42, join(lua_without_bar, toml_loaded)},
      {std::nullopt, toml_ok, 42, toml_loaded},
      {"vyx.bar = {height = 41}\nvyx.exec()", toml_ok, 42,
       join({{debug, "Attempting to load Lua config from " + lua},
             {info, "Loading config from " + lua},
             {warn, "Failed to load Lua config: Failed to execute " + lua + ": " + chunk +
                        ":2: bad argument #1 to 'exec' (string expected, got no value)"}},
            toml_loaded)},
      {"vyx.bar = 'tall'", toml_ok, 42,
       join({{debug, "Attempting to load Lua config from " + lua},
             {info, "Loading config from " + lua},
             {warn, "vyx.bar is not a table"},
             {debug, "No vyx.bar table in Lua config, trying TOML fallback"}},
            toml_loaded)},
      {"vyx.bar = {height = 41}\n\xFF",
       "height = 42\n[modules.cpu]\ninterval = -1\n",
       32,
       {{debug, "Attempting to load Lua config from " + lua},
        {info, "Loading config from " + lua},
        {warn, "Failed to load Lua config: Failed to read " + lua},
        {warn, lua + " is not UTF-8 text: the first invalid byte is on line 2, column 1"},
        {debug, "Attempting to load TOML config from " + toml},
        {info, "Loading config from " + toml},
        {warn, "Failed to load TOML config: Failed to parse " + toml},
        {warn,
         "TOML error at line 3, column 12 (modules.cpu.interval): invalid value: integer `-1`, "
         "expected u32"},
        {info, "Using default configuration"}}},
      {std::nullopt,
       "height = \n",
       32,
       {{debug, "Attempting to load TOML config from " + toml},
        {info, "Loading config from " + toml},
        {warn, "Failed to load TOML config: Failed to parse " + toml},
        {warn,
         "TOML error at line 1, column 10: Error while parsing key-value pair: expected value, "
         "saw '\\n'"},
        {info, "Using default configuration"}}},
      {std::nullopt,
       "foreground = \"\xFF\"\n",
       32,
       {{debug, "Attempting to load TOML config from " + toml},
        {info, "Loading config from " + toml},
        {warn, "Failed to load TOML config: Failed to read " + toml},
        {warn, toml + " is not UTF-8 text: the first invalid byte is on line 1, column 15"},
        {info, "Using default configuration"}}},
      // An empty file is a configuration of defaults, read from the TOML file.
      {std::nullopt,
       "",
       32,
       {{debug, "Attempting to load TOML config from " + toml},
        {info, "Loading config from " + toml},
        {debug, "Parsed TOML config: height=32, position=Top"},
        {info, "Loaded config from TOML: " + toml}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_quote(c.lua_script.value_or("(no Lua file)")) + " / " +
                 debug_quote(c.toml_text.value_or("(no TOML file)")));
    // Both directories go, so that a file written for the previous case cannot win in a case that
    // leaves it out.
    std::filesystem::remove_all(dir.path() / "vyx");
    std::filesystem::remove_all(dir.path() / "vindle");
    if (c.lua_script) dir.write("vyx/init.lua", *c.lua_script);
    if (c.toml_text) dir.write("vindle/config.toml", *c.toml_text);

    // A new capture for each case, started after the files are in place, holds the records of this
    // load alone.
    const log::Capture capture;
    const BarConfig config = loader.load();
    EXPECT_EQ(config.height, c.height);
    const auto records = capture.records();
    // Has to be an ASSERT: the loop below indexes the expected lines by the position of the actual
    // ones and would run past their end if there were more records.
    ASSERT_EQ(records.size(), c.lines.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, c.lines[i].level) << i;
      EXPECT_EQ(records[i].message, c.lines[i].message) << i;
    }
  }
}

// The file a configuration came from, so that a value the bar refuses can be traced to it.
TEST(ConfigLoaderLoad, TellsTheFileTheConfigurationCameFrom) {
  // The files are added from the lowest priority to the highest and none is removed, so each step
  // shows the new source overriding those already there.
  const test::TempDir dir;
  const ConfigLoader loader(dir.path());
  const log::Capture capture;
  // An empty path stands for the built-in defaults, which come from no file.
  EXPECT_EQ(loader.load_with_source().file, std::filesystem::path());
  dir.write("vindle/config.toml", "height = 40\n");
  EXPECT_EQ(loader.load_with_source().file, loader.toml_path());
  // The TOML file is still present with height 40, so the path and the 41 below can only come from
  // the script.
  dir.write("vyx/init.lua", "vyx.bar = { height = 41 }\n");
  const auto loaded = loader.load_with_source();
  EXPECT_EQ(loaded.file, loader.lua_path());
  EXPECT_EQ(loaded.config.height, 41);
}

// A file that cannot be read gets a second warning saying why, naming the file: a directory, a
// file that cannot be opened, text that is not UTF-8 (with the place of the first invalid byte).
TEST(ConfigLoaderLoad, UnreadableFilesAreExplained) {
  const test::TempDir dir;
  const ConfigLoader loader(dir.path());
  struct Case {
    std::string name;
    // Called with a path at which nothing exists yet but whose parent directory does; it has to
    // put the unreadable thing there.
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;  // after the path
  };
  const Case cases[] = {
      {"directory", [](const auto& path) { std::filesystem::create_directories(path); },
       " is a directory"},
      {"socket",
       [](const auto& path) {
         // Binding a Unix socket creates a socket file that stays after the descriptor is closed.
         // Opening such a file fails with ENXIO (6) whoever runs the test, whereas removed read
         // permission would not stop root.
         const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         // Zeroed because the copy below leaves out the terminating null; the rest of `sun_path`
         // supplies it.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Strictly less, so that one byte remains for the terminator. A failing ASSERT leaves
         // only this lambda; the test itself goes on to the load.
         ASSERT_LT(path.native().size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.native().size());
         ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       },
       " cannot be opened: No such device or address (os error 6)"},
      {"not UTF-8",
       [](const auto& path) {
         // The column counts characters: `-- caf` is 6, the two-byte é is the 7th and the blank
         // the 8th, so the stray C3 stands at column 9, where a count of bytes would give 10. C3
         // opens a two-byte sequence, and `(` cannot continue it.
         std::ofstream(path, std::ios::binary) << "-- fine\nheight = 1\n-- caf\xC3\xA9 \xC3(\n";
       },
       " is not UTF-8 text: the first invalid byte is on line 3, column 9"},
  };
  for (const auto& c : cases) {
    // Both files go through the same cases, which holds the two readers to the same wording. The
    // other file is absent each time and adds no log line.
    for (const auto& [kind, path] : {std::pair{std::string("Lua"), loader.lua_path()},
                                     std::pair{std::string("TOML"), loader.toml_path()}}) {
      SCOPED_TRACE(c.name + " " + kind);
      std::filesystem::remove_all(dir.path() / "vyx");
      std::filesystem::remove_all(dir.path() / "vindle");
      // The parent was just removed with its contents, and neither the stream nor `bind` would
      // create it.
      std::filesystem::create_directories(path.parent_path());
      c.make(path);
      const log::Capture capture;
      EXPECT_TRUE(loader.load() == BarConfig{});
      const auto records = capture.records();
      // The five records are the attempt, the loading line, the failure, its reason and the use of
      // the defaults. The size is asserted because fixed positions are read next.
      ASSERT_EQ(records.size(), 5u);
      EXPECT_EQ(records[2].message,
                "Failed to load " + kind + " config: Failed to read " + path.string());
      EXPECT_EQ(records[3].level, warn);
      EXPECT_EQ(records[3].message, path.string() + c.reason);
    }
  }
}

// A refused TOML file gives the whole built-in configuration: nothing of it takes effect.
TEST(ConfigLoaderLoad, RefusedTomlGivesTheWholeDefault) {
  const test::TempDir dir;
  const ConfigLoader loader(dir.path());
  // The fault is on the last line, after a valid height and an empty font list, so a reader that
  // filled the configuration as it went would be caught by the comparison. Only the capital letter
  // in `Bottom` is wrong.
  dir.write("vindle/config.toml", "height = 40\nfonts = []\nposition = \"Bottom\"\n");
  const log::Capture capture;
  EXPECT_TRUE(loader.load() == BarConfig{});
  EXPECT_TRUE(capture.has(
      warn, "Failed to load TOML config: Failed to parse " + loader.toml_path().string()));
}

// Dots that build no nesting never refuse a file: the examples of a long comment line and a long
// list of floats, read from a real file.
TEST(ConfigLoaderLoad, DotsOutsideKeysAreAccepted) {
  const test::TempDir dir;
  const ConfigLoader loader(dir.path());
  std::string floats;
  // 4100 floats bring 4100 dots, just over the 4096 levels at which nesting is refused. The
  // comment and the string, with 4200 dots each, pass that number on their own too. TOML allows
  // the comma left at the end of the array.
  for (int i = 0; i < 4100; ++i) floats += "0.5, ";
  // `unused` is no key of the bar, yet the file loads: unknown keys are passed over.
  dir.write("vindle/config.toml", "# " + std::string(4200, '.') + "\nheight = 42\nforeground = \"" +
                                      std::string(4200, '.') + "\"\nunused = [" + floats + "]\n");
  const log::Capture capture;
  const BarConfig config = loader.load();
  EXPECT_EQ(config.height, 42);
  EXPECT_EQ(config.foreground, std::string(4200, '.'));
  EXPECT_TRUE(capture.has(info, "Loaded config from TOML: " + loader.toml_path().string()));
}

// After the warning that the file was refused, a second one tells the user what to mend: the
// reader's message, the key path and where the value stands (columns in characters).
TEST(ConfigLoaderLoad, RefusedTomlIsExplained) {
  const test::TempDir dir;
  const ConfigLoader loader(dir.path());
  std::string deep = "height = 3\n[a";
  for (int i = 0; i < 4096; ++i) deep += ".a";
  deep += "]\n";
  struct Case {
    std::string toml;
    std::string detail;
  };
  // Columns are in characters: in the `fonts` case é and the emoji count as one each, which puts
  // the `1` at column 16, while bytes would give 20. A leading byte order mark is not counted, and
  // CRLF is a single line break. A missing field is placed at its table's header. Syntax errors
  // carry no key path, because the reading stops before values are matched to members.
  const Case cases[] = {
      {"height = 40\nposition = \"Bottom\"\n",
       "TOML error at line 2, column 12 (position): unknown variant `Bottom`, expected `top` or "
       "`bottom`"},
      {"fonts = [\"\xC3\xA9\xF0\x9F\x98\x80\", 1]",
       "TOML error at line 1, column 16 (fonts): invalid type: integer `1`, expected a string"},
      {"\xEF\xBB\xBFheight = -1\r\n",
       "TOML error at line 1, column 10 (height): invalid value: integer `-1`, expected u16"},
      {"# a comment\r\n\r\nopacity = true\r\n",
       "TOML error at line 3, column 11 (opacity): invalid type: boolean `true`, expected f64"},
      {"[modules.script.\"my clock\"]\ninterval = 5\n",
       "TOML error at line 1, column 1 (modules.script.\"my clock\"): missing field `exec`"},
      {"[modules.script.clock]\nexec = \"date\"\ninterval = 1.5\n",
       "TOML error at line 3, column 12 (modules.script.clock.interval): invalid type: floating "
       "point `1.5`, expected u32"},
      {"[modules.battery]\nicons = [[10, \"a\"], [20]]\n",
       "TOML error at line 2, column 21 (modules.battery.icons): invalid length 1, expected struct "
       "BatteryIcon with 2 elements"},
      {"background = { type = \"linear\", stops = [] }\n",
       "TOML error at line 1, column 14 (background): data did not match any variant of untagged "
       "enum BackgroundConfig"},
      {"height = 1e20\n",
       "TOML error at line 1, column 10 (height): invalid type: floating point "
       "`100000000000000000000.0`, expected u16"},
      {"height = 3\nheight = 4\n",
       "TOML error at line 2, column 10: Error while parsing key-value pair: cannot redefine "
       "existing integer 'height'"},
      {deep, "TOML error at line 2, column 1: tables nested too deeply (more than 4096 levels)"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because the deeply nested case is over 8000 long.
    SCOPED_TRACE(debug_quote(c.toml.substr(0, 80)));
    dir.write("vindle/config.toml", c.toml);
    const log::Capture capture;
    EXPECT_TRUE(loader.load() == BarConfig{});
    const auto records = capture.records();
    // Same five records as for an unreadable file: the general warning is at position 2, the
    // detail at 3 and the fall-back at 4.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].message,
              "Failed to load TOML config: Failed to parse " + loader.toml_path().string());
    EXPECT_EQ(records[3].level, warn);
    EXPECT_EQ(records[3].message, c.detail);
    EXPECT_EQ(records[4].message, "Using default configuration");
  }
}

}  // namespace
}  // namespace vindle::config
