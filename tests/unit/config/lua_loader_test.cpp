// Running the suite's Lua script: where it is found, the interpreter's safe mode, the `vyx` stubs,
// and what each outcome logs. Real scripts in a temporary configuration directory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <lua.hpp>

#include "config/loader.hpp"
#include "config/lua_state.hpp"
#include "support/config_dir.hpp"
#include "support/scoped_env.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace vindle::config {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;
using test::ConfigDir;
using test::ScopedEnv;

// The two values are passed in as arguments, so the rules can be checked without touching the
// process environment. An absolute XDG value wins even when a home is known; an empty or relative
// one counts as unset. With no home either, the result keeps a literal `~`.
TEST(ConfigBaseDir, FollowsXdgRulesAndTheLiteralFallback) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::filesystem::path> home;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"/etc/xdg-conf", "/home/u", "/etc/xdg-conf"},
      {"relative/conf", "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      {"relative/conf", std::nullopt, "~/.config"},
      {std::nullopt, std::nullopt, "~/.config"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_base_dir(c.xdg, c.home), c.expected) << c.xdg.value_or("(unset)");
  }
  // Nothing expands the `~`: both paths keep it as an ordinary directory name and are therefore
  // relative to the working directory.
  const ConfigLoader literal(config_base_dir(std::nullopt, std::nullopt));
  EXPECT_EQ(literal.lua_path(), "~/.config/vyx/init.lua");
  EXPECT_EQ(literal.toml_path(), "~/.config/vindle/config.toml");
}

// The default constructor takes the base directory from the environment, so each block sets the
// variables before it builds its loader.
TEST(ConfigLoader, FindsBothFilesFromTheEnvironment) {
  const test::TempDir dir;
  {
    const ScopedEnv xdg("XDG_CONFIG_HOME", dir.str());
    const ConfigLoader loader;
    EXPECT_EQ(loader.lua_path(), dir.path() / "vyx/init.lua");
    EXPECT_EQ(loader.toml_path(), dir.path() / "vindle/config.toml");
  }
  {
    const ScopedEnv xdg("XDG_CONFIG_HOME", "not/absolute");
    // HOME has to be set as well: the relative XDG value is passed over, and the real home
    // directory would be used otherwise.
    const ScopedEnv home("HOME", dir.str());
    const ConfigLoader loader;
    EXPECT_EQ(loader.lua_path(), dir.path() / ".config/vyx/init.lua");
    EXPECT_EQ(loader.toml_path(), dir.path() / ".config/vindle/config.toml");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "building a loader touches no file";
}

// A missing file is an empty result and not an exception, which lets the caller move on to the
// next source without a warning.
TEST(LoadFromLua, MissingFileGivesNothing) {
  const ConfigDir config;
  const log::Capture capture;
  EXPECT_FALSE(ConfigLoader::load_from_lua(config.lua_path()).has_value());
  // One record only: the line announcing the attempt belongs to `load`, which is not involved
  // here.
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_TRUE(capture.has(debug, "Lua config file not found: " + config.lua_path().string()));
}

// Calls the Lua step alone, so the lines that `load` adds around it, on the attempt and on the
// source that won, are absent from these lists.
TEST(LoadFromLua, LogLinesOfEachOutcome) {
  const ConfigDir config;
  const std::string path = config.lua_path().string();
  struct Case {
    const char* script;
    // Whether a bar comes back at all. An empty `vyx.bar` table counts as configured and yields
    // the defaults, while a string there yields nothing.
    bool configured;
    std::vector<log::Record> lines;
  };
  const Case cases[] = {
      {"vyx.set('gaps', 4)",
       false,
       {{info, "Loading config from " + path}, {debug, "No vyx.bar table found in config"}}},
      {"vyx.bar = {height = 40, position = 'bottom'}",
       true,
       {{info, "Loading config from " + path},
        {debug, "Parsed bar config: height=40, position=Bottom"}}},
      {"vyx.bar = {}",
       true,
       {{info, "Loading config from " + path},
        {debug, "Parsed bar config: height=32, position=Top"}}},
      {"vyx.bar = 'tall'",
       false,
       {{info, "Loading config from " + path}, {warn, "vyx.bar is not a table"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const log::Capture capture;
    EXPECT_EQ(config.load_lua(c.script).has_value(), c.configured);
    const auto records = capture.records();
    // Stops the test on a mismatch, since the loop reads both lists at the same positions.
    ASSERT_EQ(records.size(), c.lines.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, c.lines[i].level) << i;
      EXPECT_EQ(records[i].message, c.lines[i].message);
    }
  }
}

// The start of the message tells the stage that failed: `Failed to read` before Lua sees the text,
// `Failed to execute` while it is compiled or run, and `Lua error` when the `vyx` table is read
// afterwards.
TEST(LoadFromLua, ScriptsThatFailGiveTheirMessage) {
  const ConfigDir config;
  const std::string path = config.lua_path().string();
  const std::string chunk = "[string \"" + path + "\"]";
  struct Case {
    std::string script;
    std::string message;
  };
  // Line numbers come from the script: `error('boom')` on the second line gives `:2:`. When the
  // error object's own `__tostring` fails, a fixed text naming its type takes its place. The fake
  // chunk begins with an escape byte, which is valid UTF-8, so it passes the text check and is
  // stopped by the `t` mode of the load.
  const Case cases[] = {
      {"vyx.bar = {height = 40}\nerror('boom')",
       "Failed to execute " + path + ": " + chunk + ":2: boom"},
      {"vyx.bar = {",
       "Failed to execute " + path + ": " + chunk + ":1: unexpected symbol near <eof>"},
      // A stub's bad argument abandons the script, although it set vyx.bar.
      {"vyx.bar = {}\nvyx.exec()",
       "Failed to execute " + path + ": " + chunk +
           ":2: bad argument #1 to 'exec' (string expected, got no value)"},
      {"vyx.bar = {}\nvyx.rule('x')",
       "Failed to execute " + path + ": " + chunk +
           ":2: bad argument #1 to 'rule' (table expected, got string)"},
      {"error(setmetatable({}, {__tostring = function() error('again') end}))",
       "Failed to execute " + path + ": (error object is a table value)"},
      {"vyx = nil", "Lua error: error converting Lua nil to table"},
      {"vyx = 5", "Lua error: error converting Lua number to table"},
      {"vyx = setmetatable({}, {__index = function() error('no bar') end})",
       "Lua error: " + chunk + ":1: no bar"},
      // Something that looks like a precompiled chunk is refused before it is parsed.
      {"\x1bLua vyx.bar = {}",
       "Failed to execute " + path + ": attempt to load a binary chunk (mode is 't')"},
      {"vyx.bar = {foreground = '\xff'}", "Failed to read " + path},
  };
  // Every script overwrites the same file, so the path in the expected messages stays the same
  // throughout.
  for (const auto& c : cases) {
    EXPECT_EQ(config.load_error(c.script), c.message) << c.script;
  }
}

TEST(LoadFromLua, UnreadableFilesFailToRead) {
  const ConfigDir config;
  const std::string path = config.lua_path().string();
  // A real precompiled chunk.
  const LuaState lua;
  // Only compiles the text, without running it, and leaves the function on top of the stack, where
  // `lua_dump` expects it.
  ASSERT_EQ(luaL_loadstring(lua.get(), "vyx.bar = {height = 50}"), LUA_OK);
  std::string bytecode;
  lua_dump(
      lua.get(),
      [](lua_State*, const void* data, size_t size, void* out) {
        // Lua hands the chunk over in several pieces, so each is appended. The explicit size
        // matters because the pieces can contain zero bytes.
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        // Zero tells Lua to go on; any other value would end the dump early.
        return 0;
      },
      &bytecode, 0);
  // The header of a real chunk holds bytes that are not UTF-8, so it fails at reading already and
  // never gets as far as the refusal of binary chunks.
  EXPECT_EQ(config.load_error(bytecode), "Failed to read " + path);

  // The bytecode was written to this path, and a directory cannot be created while a file has its
  // name.
  std::filesystem::remove(config.lua_path());
  std::filesystem::create_directories(config.lua_path());
  // Caught by hand because the chain of causes is wanted too: the outer message is the same for
  // every unreadable file, and only the last entry gives the reason.
  try {
    ConfigLoader::load_from_lua(config.lua_path());
    FAIL() << "a directory was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to read " + path);
    EXPECT_EQ(e.chain().back(), path + " is a directory");
  }
}

TEST(LoadFromLua, ScriptsThatGoOn) {
  const ConfigDir config;
  const char* scripts[] = {
      // A caught stub error does not stop the script.
      "local ok = pcall(vyx.exec)\nassert(not ok)\nvyx.bar = {height = 41}",
      // A new table in the global is the one read.
      "vyx = {bar = {height = 41}}",
      // Script errors inside finalizers are not the loader's business.
      "setmetatable({}, {__gc = function() error('late') end})\nvyx.bar = {height = 41}",
  };
  // All the scripts set height 41, which differs from the default 32, so the value proves that the
  // script's own table was read.
  for (const char* script : scripts) {
    const auto bar = config.load_lua(script);
    // Asserted before the dereference below, which is undefined on an empty optional.
    ASSERT_TRUE(bar.has_value()) << script;
    EXPECT_EQ(bar->height, 41) << script;
  }
}

TEST(LoadFromLua, EveryLoadHasAFreshInterpreter) {
  const ConfigDir config;
  // The count is kept in a global: a first run turns nil into 0 + 1 = 1, and an interpreter kept
  // between loads would give 2 the second time.
  const char* script = "runs = (runs or 0) + 1\nvyx.bar = {height = runs}";
  EXPECT_EQ(config.load_lua(script)->height, 1);
  EXPECT_EQ(config.load_lua(script)->height, 1);
}

// Checking the names alone would miss a surplus stub, so the script also counts all entries of
// `vyx` and hands the number back as the bar's height. The count is taken before `vyx.bar` is
// assigned; afterwards the table would hold 22 entries.
TEST(VyxStubs, AllTwentyOneAreFunctions) {
  const ConfigDir config;
  const auto bar = config.load_lua(R"(
    local names = {'set', 'bind', 'exec', 'exec_once', 'rule', 'picom_rule', 'focus', 'swap',
      'resize', 'workspace', 'workspace_next', 'workspace_prev', 'move', 'move_to_workspace',
      'focus_monitor', 'move_to_monitor', 'close', 'toggle_floating', 'equalize', 'reload', 'exit'}
    for _, name in ipairs(names) do assert(type(vyx[name]) == 'function', name) end
    local count = 0
    for _ in pairs(vyx) do count = count + 1 end
    vyx.bar = {height = count}
  )");
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->height, 21);
}

TEST(VyxStubs, ConvertTheirArguments) {
  const ConfigDir config;
  struct Case {
    const char* call;
    // The text after the position prefix, which the loop puts in front.
    std::string error;  // empty: accepted
  };
  // Arguments follow Lua's usual conversions: numbers pass for strings, numeric strings for
  // numbers, and surplus arguments are ignored. Fractions such as 2.9 are accepted, but NaN and
  // 2^63, one above the largest signed 64-bit integer, are refused. The backslash in `'\\255'` is
  // doubled so that the file holds a Lua escape in plain ASCII; the invalid byte arises only when
  // the script runs, and the stub has to catch it.
  const Case cases[] = {
      {"vyx.set('gaps', nil)", ""},
      {"vyx.set(5)", ""},
      {"vyx.bind('Mod4+Return', function() end, 'extra', 'args')", ""},
      {"vyx.exec_once(12.5)", ""},
      {"vyx.rule({class = 'x'}, {floating = true})", ""},
      {"vyx.picom_rule({})", ""},
      {"vyx.resize('left', '3')", ""},
      {"vyx.resize('left', 2.5)", ""},
      {"vyx.workspace(2.9)", ""},
      {"vyx.move('-4')", ""},
      {"vyx.move_to_workspace('3.5')", ""},
      {"vyx.close(1, 2, 3)", ""},
      {"vyx.set()", "bad argument #1 to 'set' (string expected, got no value)"},
      {"vyx.set(true)", "bad argument #1 to 'set' (string expected, got boolean)"},
      {"vyx.focus('\\255')", "bad argument #1 to 'focus' (invalid UTF-8 text)"},
      {"vyx.rule({}, 1)", "bad argument #2 to 'rule' (table expected, got number)"},
      {"vyx.picom_rule()", "bad argument #1 to 'picom_rule' (table expected, got no value)"},
      {"vyx.resize('left', 'wide')", "bad argument #2 to 'resize' (number expected, got string)"},
      {"vyx.resize('left')", "bad argument #2 to 'resize' (number expected, got no value)"},
      {"vyx.workspace('two')", "bad argument #1 to 'workspace' (number expected, got string)"},
      {"vyx.workspace(0/0)",
       "bad argument #1 to 'workspace' (number has no integer representation)"},
      {"vyx.move(2^63)", "bad argument #1 to 'move' (number has no integer representation)"},
      {"vyx.focus_monitor({})", "bad argument #1 to 'focus_monitor' (string expected, got table)"},
  };
  for (const auto& c : cases) {
    // The call stays on the first line, which the `:1:` in the expected message relies on.
    const std::string script = std::string(c.call) + "\nvyx.bar = {}";
    const std::string path = config.lua_path().string();
    const std::string expected =
        c.error.empty() ? ""
                        : "Failed to execute " + path + ": [string \"" + path + "\"]:1: " + c.error;
    EXPECT_EQ(config.load_error(script), expected) << c.call;
  }
}

TEST(SafeMode, LibrariesWithoutDebugOrNativeLoading) {
  const ConfigDir config;
  const std::string dir = config.dir().str();
  // Matches the script's `cpath` pattern, so an interpreter that still searched for native modules
  // would find it and name it in its message.
  config.dir().write("lib/nativeonly.so", "not really a shared object");
  config.dir().write("lib/helper.lua", "return {height = 44}");
  // The script reports through the configuration itself: caught errors and the number of searchers
  // come back as module names, the printed `debug` global as the foreground. The `assert` lines
  // fail the whole load if a library is missing or a forbidden call succeeds.
  const auto bar = config.load_lua(R"(
    assert(coroutine and table and io and os and string and utf8 and math and package and require)
    package.path = ')" + dir + R"(/lib/?.lua'
    package.cpath = ')" + dir + R"(/lib/?.so'
    local loaded, loadlib_error = pcall(function() return package.loadlib('x.so', 'luaopen_x') end)
    assert(not loaded)
    local required, require_error = pcall(require, 'nativeonly')
    assert(not required)
    vyx.bar = {
      height = require('helper').height,
      foreground = tostring(debug),
      modules_left = {loadlib_error, require_error, #package.searchers},
    }
  )");
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->height, 44) << "Lua source modules load through package.path";
  // The `debug` library is not loaded, so the global is nil and prints as such.
  EXPECT_EQ(bar->foreground, "nil");
  ASSERT_EQ(bar->modules_left.size(), 3u);
  EXPECT_EQ(bar->modules_left[0], "package.loadlib is disabled in safe mode");
  EXPECT_NE(bar->modules_left[1].find("module 'nativeonly' not found:"), std::string::npos);
  // Lua joins the notes of its searchers into one message; this one stands where the paths tried
  // for a native module would be listed.
  EXPECT_NE(bar->modules_left[1].find("\n\tcan't load C modules in safe mode"), std::string::npos);
  EXPECT_EQ(bar->modules_left[1].find("nativeonly.so"), std::string::npos)
      << "the native library is never looked at";
  // Standard Lua has four searchers, two of them for native modules. The number arrives as text
  // because module names are strings.
  EXPECT_EQ(bar->modules_left[2], "3");
}

}  // namespace
}  // namespace vindle::config
