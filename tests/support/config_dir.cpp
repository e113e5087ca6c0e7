/*
 * Writes a Lua script into the temporary directory and runs it through the config loader; the
 * other helpers build on that one load and differ in how they report failure.
 */
#include "support/config_dir.hpp"

#include <gtest/gtest.h>

#include "config/loader.hpp"
#include "util/error.hpp"

namespace vindle::test {

std::filesystem::path ConfigDir::lua_path() const { return dir_.path() / "vyx/init.lua"; }

std::optional<config::BarConfig> ConfigDir::load_lua(const std::string& script,
                                                     const config::LuaLimits& limits) const {
  dir_.write("vyx/init.lua", script);
  return config::ConfigLoader::load_from_lua(lua_path(), limits);
}

std::string ConfigDir::load_error(const std::string& script,
                                  const config::LuaLimits& limits) const {
  try {
    load_lua(script, limits);
  } catch (const Error& e) {
    // Only the project's Error becomes text; other exceptions reach the test.
    return e.what();
  }
  return "";
}

config::BarConfig ConfigDir::bar(const std::string& table) const {
  auto config = load_lua("vyx.bar = " + table + "\n");
  EXPECT_TRUE(config.has_value()) << table;
  // EXPECT_TRUE does not stop the test, so a default record stands in for the missing one.
  return config.value_or(config::BarConfig{});
}

}  // namespace vindle::test
