#pragma once

// Finds the configuration files and reads them into a `BarConfig`.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/lua_limits.hpp"
#include "config/text_file.hpp"
#include "config/types.hpp"
#include "util/error.hpp"

namespace vindle::config {

// The user's configuration directory: XDG_CONFIG_HOME when it holds an absolute path, else
// ".config" under the home directory, else the relative path "~/.config" taken literally (no
// tilde expansion).
std::filesystem::path config_base_dir(const std::optional<std::string>& xdg_config_home,
                                      const std::optional<std::filesystem::path>& home);

class TomlError;

// The TOML file was refused by the reader: "Failed to parse {}" with the path, the reader's
// message beneath, and as its detail "TOML error at line 5, column 12 (modules.cpu.interval):
// invalid value: ...".
class TomlParseError : public ConfigFileError {
 public:
  TomlParseError(std::string context, const TomlError& cause);
};

// A configuration and the file it was read from; an empty path for the built-in defaults.
struct LoadedConfig {
  BarConfig config;
  std::filesystem::path file;
  // NaN and infinities the Lua script gave where whole numbers belong; `config` holds the
  // fallbacks of those keys.
  std::vector<NonFiniteNumber> non_finite;
};

// The two configuration files: the suite's shared Lua script and the bar's own TOML file.
class ConfigLoader {
 public:
  // Finds the configuration directory from the environment (XDG_CONFIG_HOME, HOME, then the
  // password database). Touches no file. `lua_limits` bound every run of the Lua script.
  explicit ConfigLoader(LuaLimits lua_limits = {});
  // The files under `base`.
  explicit ConfigLoader(const std::filesystem::path& base, LuaLimits lua_limits = {});

  // base/"vyx/init.lua"
  const std::filesystem::path& lua_path() const { return lua_path_; }
  // base/"vindle/config.toml"
  const std::filesystem::path& toml_path() const { return toml_path_; }

  // Runs the Lua script at `path` in a fresh interpreter, with the `vyx` stubs in place, and
  // reads `vyx.bar`. Gives the record when `vyx.bar` is a table, nothing when the file is missing
  // or `vyx.bar` is absent or not a table. Throws ConfigFileError when the file cannot be read
  // ("Failed to read {}"), Error when it does not run ("Failed to execute {}: {}", also when it
  // ran out of its limits) or leaves no usable `vyx` ("Lua error: {}", also when reading it ran
  // out of the limits). NaN and infinities given where whole numbers belong go to `non_finite`
  // when given.
  static std::optional<BarConfig> load_from_lua(const std::filesystem::path& path,
                                                const LuaLimits& limits = {},
                                                std::vector<NonFiniteNumber>* non_finite = nullptr);

  // Reads the TOML file at `path`. Gives the record, or nothing when the file is missing. Throws
  // ConfigFileError when the file cannot be read or is not UTF-8 ("Failed to read {}"),
  // TomlParseError when the reader refuses it ("Failed to parse {}").
  static std::optional<BarConfig> load_from_toml(const std::filesystem::path& path);

  // The configuration to run with: from the Lua script when it sets `vyx.bar`, else from the TOML
  // file, else the built-in defaults. Every failure on the way is logged and leads to the next
  // source, so it never fails. A file that cannot be read, or a TOML file the reader refuses,
  // gets a second warning saying why (the reader's finding and its place in the file).
  BarConfig load() const { return load_with_source().config; }
  // The same, with the file it came from, so that a value the bar refuses can be traced to it.
  LoadedConfig load_with_source() const;

 private:
  std::filesystem::path lua_path_;
  std::filesystem::path toml_path_;
  LuaLimits lua_limits_;
};

}  // namespace vindle::config
