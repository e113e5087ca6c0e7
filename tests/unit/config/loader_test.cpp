// The loader's order of sources (Lua script, TOML file, built-in defaults) with the exact log lines
// of each way through it. Real files in a temporary configuration directory.

#include "config/loader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/debug_text.hpp"
#include "util/log.hpp"

namespace vindle::config {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

TEST(ConfigLoaderLoad, FallsBackFromLuaToTomlToDefaults) {
  const test::TempDir dir;
  const ConfigLoader loader(dir.path());
  const std::string lua = loader.lua_path().string();
  const std::string toml = loader.toml_path().string();
  const std::string chunk = "[string \"" + lua + "\"]";

  // Which source won is told by the height: 41 from Lua, 42 from TOML, 32 built in.
  struct Case {
    std::optional<std::string> lua_script;
    std::optional<std::string> toml_text;
    std::uint16_t height;
    std::vector<log::Record> lines;
  };
  const std::vector<log::Record> lua_without_bar = {
      {debug, "Attempting to load Lua config from " + lua},
      {info, "Loading config from " + lua},
      {debug, "No vyx.bar table found in config"},
      {debug, "No vyx.bar table in Lua config, trying TOML fallback"},
  };
  const std::vector<log::Record> toml_loaded = {
      {debug, "Attempting to load TOML config from " + toml},
      {info, "Loading config from " + toml},
      {debug, "Parsed TOML config: height=42, position=Bottom"},
      {info, "Loaded config from TOML: " + toml},
  };
  const auto join = [](std::vector<log::Record> a, const std::vector<log::Record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string toml_ok = "height = 42\nposition = \"bottom\"\n";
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
        {debug, "Attempting to load TOML config from " + toml},
        {info, "Loading config from " + toml},
        {warn, "Failed to load TOML config: Failed to parse " + toml},
        {info, "Using default configuration"}}},
      {std::nullopt,
       "height = \n",
       32,
       {{debug, "Attempting to load TOML config from " + toml},
        {info, "Loading config from " + toml},
        {warn, "Failed to load TOML config: Failed to parse " + toml},
        {info, "Using default configuration"}}},
      {std::nullopt,
       "foreground = \"\xFF\"\n",
       32,
       {{debug, "Attempting to load TOML config from " + toml},
        {info, "Loading config from " + toml},
        {warn, "Failed to load TOML config: Failed to read " + toml},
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
    std::filesystem::remove_all(dir.path() / "vyx");
    std::filesystem::remove_all(dir.path() / "vindle");
    if (c.lua_script) dir.write("vyx/init.lua", *c.lua_script);
    if (c.toml_text) dir.write("vindle/config.toml", *c.toml_text);

    const log::Capture capture;
    const BarConfig config = loader.load();
    EXPECT_EQ(config.height, c.height);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), c.lines.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, c.lines[i].level) << i;
      EXPECT_EQ(records[i].message, c.lines[i].message) << i;
    }
  }
}

// A refused TOML file gives the whole built-in configuration: nothing of it takes effect.
TEST(ConfigLoaderLoad, RefusedTomlGivesTheWholeDefault) {
  const test::TempDir dir;
  const ConfigLoader loader(dir.path());
  dir.write("vindle/config.toml", "height = 40\nfonts = []\nposition = \"Bottom\"\n");
  const log::Capture capture;
  EXPECT_TRUE(loader.load() == BarConfig{});
  EXPECT_FALSE(capture.contains("unknown variant"));
}

}  // namespace
}  // namespace vindle::config
