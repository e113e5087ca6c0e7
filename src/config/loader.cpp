#include "config/loader.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "config/lua_reader.hpp"
#include "config/lua_state.hpp"
#include "config/lua_stubs.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/utf8.hpp"

namespace vindle::config {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// HOME when set and not empty, else the password database's entry of this user.
std::optional<std::filesystem::path> home_dir() {
  if (auto home = env("HOME"); home && !home->empty()) return *home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// A path as log lines and messages show it: bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path) {
  return utf8::decode_lossy(path.native());
}

// The whole file, which must be UTF-8 text.
std::string read_text_file(const std::filesystem::path& path) {
  const UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) throw os_error("open", errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t count = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (count < 0) throw os_error("read", errno);
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (!utf8::is_valid(text)) throw Error("stream did not contain valid UTF-8");
  return text;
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

ConfigLoader::ConfigLoader() : ConfigLoader(config_base_dir(env("XDG_CONFIG_HOME"), home_dir())) {}

ConfigLoader::ConfigLoader(const std::filesystem::path& base)
    : lua_path_(base / "vyx/init.lua"), toml_path_(base / "vindle/config.toml") {}

std::optional<BarConfig> ConfigLoader::load_from_lua(const std::filesystem::path& path) {
  const std::string shown = path_text(path);
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    spdlog::debug("Lua config file not found: {}", shown);
    return std::nullopt;
  }
  spdlog::info("Loading config from {}", shown);

  // Closed on every way out.
  LuaState lua;
  const std::string text =
      with_context(fmt::format("Failed to read {}", shown), [&] { return read_text_file(path); });
  install_vyx_stubs(lua.get());
  // The path is the chunk's name as it is, so Lua's messages cite it as [string "<path>"].
  if (auto error = lua.run(text, shown)) {
    throw Error(fmt::format("Failed to execute {}: {}", shown, *error));
  }
  return read_vyx_bar(lua.get());
}

}  // namespace vindle::config
