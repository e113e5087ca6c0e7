// What bounds the configuration script: its running time, a stop request, its memory, and the
// safe mode that keeps it from ending the daemon or loading precompiled chunks. Real scripts in a
// temporary configuration directory, with short limits.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "config/loader.hpp"
#include "support/config_dir.hpp"
#include "util/log.hpp"

namespace vindle::config {
namespace {

using namespace std::chrono_literals;
using test::ConfigDir;

LuaLimits with_run_time(std::chrono::milliseconds run_time) {
  LuaLimits limits;
  limits.run_time = run_time;
  return limits;
}

const LuaLimits kQuick = with_run_time(100ms);

// The height the script configures, or nothing when it configures no bar.
std::optional<int> height_set_by(const ConfigDir& config, const std::string& script,
                                 const LuaLimits& limits) {
  const auto bar = config.load_lua(script, limits);
  if (!bar) return std::nullopt;
  return bar->height;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Every way a script could keep running once its time is up: catching the error, handlers that
// loop, coroutines, closing handlers. Each is ended, and the load fails like any failing script.
TEST(LuaLimits, ScriptsThatNeverEndAreEnded) {
  const ConfigDir config;
  const std::string expected = fmt::format(
      "Failed to execute {}: script ran longer than 0.1 seconds", config.lua_path().string());
  const char* scripts[] = {
      "vyx.bar = {}\nwhile true do end",
      "while true do pcall(function() while true do end end) end",
      "while true do xpcall(function() while true do end end, function() while true do end end) "
      "end",
      "while true do xpcall(function() error('x') end, function() while true do end end) end",
      "local co = coroutine.wrap(function()\n"
      "  while true do pcall(function() while true do end end) end\n"
      "end)\n"
      "co()",
      "while true do pcall(coroutine.wrap(function() while true do end end)) end",
      "local t = setmetatable({}, {__close = function() while true do end end})\n"
      "do local x <close> = t; while true do end end",
      "while true do pcall(string.rep, 'x', 10) end",
      "local function again() return again() end\nagain()",
  };
  for (const char* script : scripts) {
    EXPECT_EQ(config.load_error(script, kQuick), expected) << script;
  }
}

// The limit covers the reading of the script's tables too: their metamethods run then.
TEST(LuaLimits, MetamethodsThatNeverEndFailTheRead) {
  const ConfigDir config;
  const char* scripts[] = {
      "vyx = setmetatable({}, {__index = function() while true do end end})",
      "vyx.bar = setmetatable({}, {__index = function() while true do end end})",
      "vyx.bar = {modules = setmetatable({}, {__index = function() while true do end end})}",
  };
  for (const char* script : scripts) {
    EXPECT_EQ(config.load_error(script, kQuick), "Lua error: script ran longer than 0.1 seconds")
        << script;
  }
}

// While the daemon is asked to end, a script is stopped at once; a short one that never reaches
// a check still completes.
TEST(LuaLimits, ATerminatingDaemonStopsTheScript) {
  const ConfigDir config;
  int asked = 0;
  const LuaLimits stop_on_third_look{.run_time = 1h, .terminating = [&] { return ++asked >= 3; }};
  EXPECT_EQ(config.load_error("while true do end", stop_on_third_look),
            fmt::format("Failed to execute {}: script interrupted: the daemon is terminating",
                        config.lua_path().string()));
  EXPECT_EQ(asked, 3);

  const LuaLimits always{.run_time = 1h, .terminating = [] { return true; }};
  EXPECT_EQ(height_set_by(config, "vyx.bar = {height = 45}", always), 45);
}

TEST(LuaLimits, MemoryIsCapped) {
  const ConfigDir config;
  const std::string out_of_memory =
      fmt::format("Failed to execute {}: not enough memory", config.lua_path().string());
  LuaLimits small;
  small.memory = 16 * 1024 * 1024;
  EXPECT_EQ(config.load_error(
                "local t = {}\nwhile true do t[#t + 1] = string.rep('x', 4096) .. #t end", small),
            out_of_memory);
  // The built-in cap is 64 MiB.
  EXPECT_EQ(config.load_error("local s = string.rep('x', 100 * 1024 * 1024)"), out_of_memory);
  EXPECT_EQ(config.load_error("local s = string.rep('x', 16 * 1024 * 1024)\nvyx.bar = {}"), "");

  // A script that catches the failure goes on with the memory it gave back.
  EXPECT_EQ(height_set_by(
                config,
                "local ok = pcall(function() local t = {} while true do t[#t + 1] = {} end end)\n"
                "collectgarbage()\n"
                "vyx.bar = {height = ok and 1 or 46, modules_left = {string.rep('y', 1024 * "
                "1024)}}",
                small),
            46);
}

// Files a script opened and never closed are closed with its interpreter, also when its limits
// ended it and no memory could be had any more.
TEST(LuaLimits, AnEndedScriptLeavesNoDescriptorOpen) {
  const ConfigDir config;
  const auto before = open_descriptors();
  EXPECT_NE(config.load_error("files = {}\n"
                              "for i = 1, 20 do files[i] = io.open('/proc/self/stat') end\n"
                              "while true do end",
                              kQuick),
            "");
  EXPECT_EQ(open_descriptors(), before);
}

// Finalizers run with hooks off, where no limit reaches: tables get none. The script still sees
// its metatable as it made it, and setmetatable's own checks stay.
TEST(LuaLimits, TablesGetNoFinalizers) {
  const ConfigDir config;
  EXPECT_EQ(height_set_by(config,
                          "setmetatable({}, {__gc = function() while true do end end})\n"
                          "collectgarbage()\n"
                          "local mt = {__gc = print}\n"
                          "local t = setmetatable({}, mt)\n"
                          "assert(getmetatable(t) == mt and mt.__gc == print)\n"
                          "assert(getmetatable(setmetatable(t, nil)) == nil)\n"
                          "vyx.bar = {height = 47}",
                          kQuick),
            47);

  const std::string chunk = "[string \"" + config.lua_path().string() + "\"]:1: ";
  struct Case {
    const char* script;
    std::string error;
  };
  const Case cases[] = {
      {"setmetatable(1, {})", "bad argument #1 to 'setmetatable' (table expected, got number)"},
      {"setmetatable({}, 1)",
       "bad argument #2 to 'setmetatable' (nil or table expected, got number)"},
      {"setmetatable(setmetatable({}, {__metatable = 'locked'}), {})",
       "cannot change a protected metatable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config.load_error(c.script),
              fmt::format("Failed to execute {}: {}{}", config.lua_path().string(), chunk, c.error))
        << c.script;
  }
}

// The script cannot end the daemon.
TEST(SafeMode, OsExitIsDisabled) {
  const ConfigDir config;
  for (const char* script : {"os.exit()", "os.exit(0)", "os.exit(true, true)", "os.exit(1)"}) {
    EXPECT_EQ(config.load_error(script),
              fmt::format("Failed to execute {}: os.exit is disabled in safe mode",
                          config.lua_path().string()))
        << script;
  }
}

// Precompiled chunks are refused wherever a chunk can be loaded; source text still loads.
TEST(SafeMode, OnlySourceTextIsLoaded) {
  const ConfigDir config;
  const std::string dir = config.dir().str();
  config.dir().write("lib/source.lua", "return 48");
  const auto bar = config.load_lua(R"(
    local compiled = string.dump(function() return 1 end)
    local file = io.open(')" + dir +
                                   R"(/lib/compiled.lua', 'wb')
    file:write(compiled)
    file:close()
    package.path = ')" + dir + R"(/lib/?.lua'
    local function refusal(f, ...)
      local ok, chunk, message = pcall(f, ...)
      if ok and chunk == nil then return message end
      if not ok then return chunk end
      return 'loaded'
    end
    local pieces = {compiled}
    vyx.bar = {
      height = load('return 48')() == 48 and require('source') or 0,
      modules_left = {
        refusal(load, compiled),
        refusal(load, compiled, 'x', 'bt'),
        refusal(load, compiled, 'x', 'b'),
        refusal(load, function() return table.remove(pieces) end),
        refusal(loadfile, ')" + dir +
                                   R"(/lib/compiled.lua'),
        refusal(loadfile, ')" + dir +
                                   R"(/lib/compiled.lua', 'b'),
        refusal(dofile, ')" + dir + R"(/lib/compiled.lua'),
        refusal(require, 'compiled'),
        refusal(load, 'return 1', 'x', 'b'),
        tostring(loadstring),
        tostring(loadfile(')" + dir +
                                   R"(/lib/source.lua')()),
        tostring(dofile(')" + dir + R"(/lib/source.lua')),
      },
    }
  )");
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->height, 48);
  const auto& results = bar->modules_left;
  ASSERT_EQ(results.size(), 12u);
  const std::string binary = "attempt to load a binary chunk (mode is 't')";
  for (int i : {0, 1, 3, 4, 6, 7}) {
    EXPECT_NE(results[i].find(binary), std::string::npos) << i << ": " << results[i];
  }
  EXPECT_NE(results[2].find("attempt to load a binary chunk (mode is '')"), std::string::npos)
      << results[2];
  EXPECT_NE(results[5].find("attempt to load a binary chunk (mode is '')"), std::string::npos)
      << results[5];
  EXPECT_NE(
      results[7].find("error loading module 'compiled' from file '" + dir + "/lib/compiled.lua'"),
      std::string::npos)
      << results[7];
  EXPECT_EQ(results[8], "attempt to load a text chunk (mode is '')");
  EXPECT_EQ(results[9], "nil");
  EXPECT_EQ(results[10], "48");
  EXPECT_EQ(results[11], "48");
}

// The configuration loader's fall-back for a script that ran out of time, as a reload sees it.
TEST(LuaLimits, LoaderFallsBackToTheTomlFile) {
  const ConfigDir config;
  config.dir().write("vyx/init.lua", "vyx.bar = {height = 40}\nwhile true do end");
  config.dir().write("vindle/config.toml", "height = 36\n");
  const log::Capture capture;
  const ConfigLoader loader(config.dir().path(), kQuick);
  EXPECT_EQ(loader.load().height, 36);
  EXPECT_TRUE(capture.has(spdlog::level::warn,
                          fmt::format("Failed to load Lua config: Failed to execute {}: script ran "
                                      "longer than 0.1 seconds",
                                      config.lua_path().string())));
  EXPECT_TRUE(capture.contains("Loaded config from TOML: "));
}

}  // namespace
}  // namespace vindle::config
