#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/lua_limits.hpp"
#include "config/types.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vindle::test {

// A temporary configuration directory (what XDG_CONFIG_HOME would name) for the suite's Lua
// script. While it lives, log lines are captured (kept off the test output); a test may capture
// on top of it.
class ConfigDir {
 public:
  const TempDir& dir() const { return dir_; }
  // <dir>/vyx/init.lua
  std::filesystem::path lua_path() const;
  // Writes the Lua script and runs it through the loader.
  std::optional<config::BarConfig> load_lua(const std::string& script,
                                            const config::LuaLimits& limits = {}) const;
  // The message of the error the load of `script` ends with, or "" when it ends without one.
  std::string load_error(const std::string& script, const config::LuaLimits& limits = {}) const;
  // The record read from `vyx.bar = <table>`; fails the test when there is none.
  config::BarConfig bar(const std::string& table) const;

 private:
  log::Capture quiet_;
  TempDir dir_;
};

}  // namespace vindle::test
