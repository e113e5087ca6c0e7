#pragma once

// Where an icon name's file is: the icon theme search.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::modules::tray::icons {

// Where icon names are looked up.
struct IconSearchPaths {
  // The theme roots in search order: the user's data directory's "icons", ~/.local/share/icons,
  // /usr/share/icons, /usr/share/pixmaps. A root whose base is unknown is left out.
  std::vector<std::filesystem::path> theme_roots;
  // Loose icons looked at after the themes: /usr/share/pixmaps.
  std::filesystem::path pixmaps_dir;

  // The roots of this user: the data directory is XDG_DATA_HOME when it holds an absolute path,
  // else ".local/share" under the home directory; the system roots are under `system_share`.
  static IconSearchPaths for_user(const std::optional<std::string>& xdg_data_home,
                                  const std::optional<std::filesystem::path>& home,
                                  const std::filesystem::path& system_share = "/usr/share");
  // for_user with XDG_DATA_HOME and the home directory of this process.
  static IconSearchPaths from_environment();
};

// The file for `name` at `size`. A name that is an absolute path to a regular file (links
// followed) with an extension load_icon_file decodes (png, jpg, jpeg, svg, in any case) is that
// file. Any other name is looked up: for each root and theme (Adwaita, breeze, Papirus,
// hicolor), the scalable SVG or its "-symbolic" form per category (apps, status, devices,
// actions, places), then the PNGs of the sizes `size`, 48, 32, 24, 22, 16 per category; then
// pixmaps_dir/<name>.svg and .png. An existing path is taken, links followed, directories
// included. An absolute name is found as itself plus the extension; a relative name holding "/"
// is never looked up (it could walk out of the roots).
std::optional<std::filesystem::path> find_icon_file(std::string_view name, std::uint32_t size,
                                                    const IconSearchPaths& paths);

}  // namespace vindle::modules::tray::icons
