#include "modules/tray/icons/search.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "modules/tray/icons/decode.hpp"
#include "util/debug_text.hpp"
#include "util/home_dir.hpp"

namespace vindle::modules::tray::icons {
namespace {

constexpr std::array<std::string_view, 4> kThemes = {"Adwaita", "breeze", "Papirus", "hicolor"};
constexpr std::array<std::string_view, 5> kCategories = {"apps", "status", "devices", "actions",
                                                         "places"};
constexpr std::array<std::uint32_t, 5> kFixedSizes = {48, 32, 24, 22, 16};

// Exists as the file system reports it: links followed, directories too.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// An absolute path to a regular file (links followed) whose extension is one we decode: the
// item names its own icon file, as many applications do ("/opt/app/icon.png").
bool is_icon_file_path(const std::filesystem::path& path) {
  std::error_code ignored;
  return path.is_absolute() && icon_format(path) && std::filesystem::is_regular_file(path, ignored);
}

// The first of the theme's candidates for `name` that exists: scalable SVGs (plain, then
// symbolic) per category, then PNGs per size and category.
std::optional<std::filesystem::path> find_in_theme(const std::filesystem::path& theme_dir,
                                                   const std::string& name, std::uint32_t size) {
  for (std::string_view category : kCategories) {
    const auto dir = theme_dir / "scalable" / category;
    if (auto path = dir / (name + ".svg"); path_exists(path)) {
      spdlog::debug("Found SVG icon: {}", escaped(path.string()));
      return path;
    }
    if (auto path = dir / (name + "-symbolic.svg"); path_exists(path)) {
      spdlog::debug("Found symbolic SVG icon: {}", escaped(path.string()));
      return path;
    }
  }
  // The requested size first; when it is also one of the fixed sizes it is looked at twice.
  std::array<std::uint32_t, 1 + kFixedSizes.size()> sizes{size};
  std::copy(kFixedSizes.begin(), kFixedSizes.end(), sizes.begin() + 1);
  for (std::uint32_t s : sizes) {
    const std::string size_dir = std::to_string(s) + "x" + std::to_string(s);
    for (std::string_view category : kCategories) {
      if (auto path = theme_dir / size_dir / category / (name + ".png"); path_exists(path)) {
        spdlog::debug("Found PNG icon: {}", escaped(path.string()));
        return path;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

IconSearchPaths IconSearchPaths::for_user(const std::optional<std::string>& xdg_data_home,
                                          const std::optional<std::filesystem::path>& home,
                                          const std::filesystem::path& system_share) {
  IconSearchPaths paths;
  // A relative XDG_DATA_HOME is ignored, as the base-directory rules say of every XDG variable.
  std::optional<std::filesystem::path> data_dir;
  if (xdg_data_home && std::filesystem::path(*xdg_data_home).is_absolute()) {
    data_dir = std::filesystem::path(*xdg_data_home);
  } else if (home) {
    data_dir = *home / ".local/share";
  }
  if (data_dir) paths.theme_roots.push_back(*data_dir / "icons");
  if (home) paths.theme_roots.push_back(*home / ".local/share/icons");
  paths.theme_roots.push_back(system_share / "icons");
  paths.theme_roots.push_back(system_share / "pixmaps");
  paths.pixmaps_dir = system_share / "pixmaps";
  return paths;
}

IconSearchPaths IconSearchPaths::from_environment() {
  std::optional<std::string> xdg_data_home;
  if (const char* value = std::getenv("XDG_DATA_HOME")) xdg_data_home = value;
  return for_user(xdg_data_home, home_dir());
}

std::optional<std::filesystem::path> find_icon_file(std::string_view name, std::uint32_t size,
                                                    const IconSearchPaths& paths) {
  const std::string text(name);
  if (is_icon_file_path(text)) return text;
  // Joined to a root, a relative name with "/" (say "../../x") would leave the icon folders. An
  // absolute name replaces the root when joined: the item names its own file.
  const bool relative_path = text.find('/') != std::string::npos && text.front() != '/';
  if (!relative_path) {
    for (const auto& root : paths.theme_roots) {
      for (std::string_view theme : kThemes) {
        if (auto found = find_in_theme(root / theme, text, size)) return found;
      }
    }
    for (const char* extension : {".svg", ".png"}) {
      std::filesystem::path path = paths.pixmaps_dir.string() + "/" + text + extension;
      if (path_exists(path)) {
        spdlog::debug("Found pixmap icon: {}", escaped(path.string()));
        return path;
      }
    }
  }
  spdlog::debug("Icon not found: {}", escaped(text));
  return std::nullopt;
}

}  // namespace vindle::modules::tray::icons
