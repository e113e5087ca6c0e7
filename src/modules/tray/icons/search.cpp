// The icon theme search of IconData::find_theme_icon.

#include <spdlog/spdlog.h>

#include <array>
#include <string>
#include <system_error>

#include "modules/tray/icons/icon_data.hpp"
#include "util/debug_text.hpp"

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

// The first of the theme's candidates for `name` that exists: scalable SVGs (plain, then
// symbolic) per category, then PNGs per size and category.
std::optional<std::filesystem::path> find_in_theme(const std::filesystem::path& theme_dir,
                                                   const std::string& name, std::uint32_t size) {
  for (std::string_view category : kCategories) {
    const auto dir = theme_dir / "scalable" / category;
    if (auto path = dir / (name + ".svg"); path_exists(path)) {
      spdlog::debug("Found SVG icon: {}", capped(path.string()));
      return path;
    }
    if (auto path = dir / (name + "-symbolic.svg"); path_exists(path)) {
      spdlog::debug("Found symbolic SVG icon: {}", capped(path.string()));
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
        spdlog::debug("Found PNG icon: {}", capped(path.string()));
        return path;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> IconData::find_theme_icon(std::string_view name,
                                                               std::uint32_t size,
                                                               const IconSearchPaths& paths) {
  const std::string text(name);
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
        spdlog::debug("Found pixmap icon: {}", capped(path.string()));
        return path;
      }
    }
  }
  spdlog::debug("Icon not found: {}", capped(text));
  return std::nullopt;
}

}  // namespace vindle::modules::tray::icons
