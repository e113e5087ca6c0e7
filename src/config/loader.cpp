#include "config/loader.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "config/lua_reader.hpp"
#include "config/lua_state.hpp"
#include "config/lua_stubs.hpp"
#include "config/text_file.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/home_dir.hpp"

namespace vindle::config {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// One source of `load`: a record, or nothing after the failure or absence is logged.
template <class Load>
std::optional<BarConfig> try_source(std::string_view kind, const std::filesystem::path& path,
                                    const Load& load, std::string_view when_nothing) {
  // A missing file is passed over in silence.
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return std::nullopt;
  spdlog::debug("Attempting to load {} config from {}", kind, capped(path_text(path)));
  try {
    if (auto config = load(path)) {
      spdlog::info("Loaded config from {}: {}", kind, capped(path_text(path)));
      return config;
    }
    spdlog::debug("{}", when_nothing);
  } catch (const std::exception& e) {
    // The outermost message; why the file could not be used (what the TOML reader found, and
    // where) follows on a line of its own.
    spdlog::warn("Failed to load {} config: {}", kind, capped(e.what()));
    if (const auto* unusable = dynamic_cast<const ConfigFileError*>(&e)) {
      spdlog::warn("{}", capped(unusable->detail()));
    }
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path config_base_dir(const std::optional<std::string>& xdg_config_home,
                                      const std::optional<std::filesystem::path>& home) {
  if (xdg_config_home) {
    std::filesystem::path base(*xdg_config_home);
    if (base.is_absolute()) return base;
  }
  if (home) return *home / ".config";
  return "~/.config";
}

ConfigLoader::ConfigLoader(LuaLimits lua_limits)
    : ConfigLoader(config_base_dir(env("XDG_CONFIG_HOME"), home_dir()), std::move(lua_limits)) {}

ConfigLoader::ConfigLoader(const std::filesystem::path& base, LuaLimits lua_limits)
    : lua_path_(base / "vyx/init.lua"),
      toml_path_(base / "vindle/config.toml"),
      lua_limits_(std::move(lua_limits)) {}

std::optional<BarConfig> ConfigLoader::load_from_lua(const std::filesystem::path& path,
                                                     const LuaLimits& limits,
                                                     std::vector<NonFiniteNumber>* non_finite) {
  const auto text = read_config_file("Lua", path);
  if (!text) return std::nullopt;
  const std::string shown = path_text(path);

  // Closed on every way out.
  LuaState lua(limits);
  install_vyx_stubs(lua.get());
  // The path is the chunk's name as it is, so Lua's messages cite it as [string "<path>"].
  if (auto error = lua.run(*text, shown)) {
    throw Error(fmt::format("Failed to execute {}: {}", shown, *error));
  }
  // Metamethods of `vyx` or of its tables run while they are read; if the limits ended one,
  // what was read is not what the script meant.
  std::optional<BarConfig> config;
  try {
    config = read_vyx_bar(lua.get(), non_finite);
  } catch (const Error&) {
    if (!lua.ended()) throw;
  }
  if (auto reason = lua.ended()) throw lua_err(*reason);
  return config;
}

LoadedConfig ConfigLoader::load_with_source() const {
  std::vector<NonFiniteNumber> non_finite;
  const auto run_lua = [&](const std::filesystem::path& path) {
    return load_from_lua(path, lua_limits_, &non_finite);
  };
  if (auto config = try_source("Lua", lua_path_, run_lua,
                               "No vyx.bar table in Lua config, trying TOML fallback")) {
    return {std::move(*config), lua_path_, std::move(non_finite)};
  }
  if (auto config =
          try_source("TOML", toml_path_, &load_from_toml, "TOML config empty or invalid")) {
    return {std::move(*config), toml_path_, {}};
  }
  spdlog::info("Using default configuration");
  return {BarConfig{}, {}, {}};
}

}  // namespace vindle::config
