#pragma once

// Shared pieces of the icon tests: the committed fixtures under tests/data/icons (see
// generate.sh there) and pixmaps made on the spot.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "modules/tray/icons/decode.hpp"
#include "modules/tray/icons/search.hpp"

namespace vindle::modules::tray::icons::testing {

inline std::filesystem::path icon_data(const std::filesystem::path& relative) {
  return std::filesystem::path(VINDLE_TEST_DATA_DIR) / "icons" / relative;
}

// The fixture roots: user/ as XDG_DATA_HOME, home/ as HOME, system/ in place of /usr/share.
inline IconSearchPaths fixture_paths() {
  return IconSearchPaths::for_user(icon_data("user").string(), icon_data("home"),
                                   icon_data("system"));
}

// A uniform pixmap as an item sends it: A, R, G, B per pixel, straight alpha.
inline std::vector<std::uint8_t> argb_pixmap(int width, int height, std::uint8_t a, std::uint8_t r,
                                             std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < width * height; ++i) bytes.insert(bytes.end(), {a, r, g, b});
  return bytes;
}

// The premultiplied ARGB word of a decoded image.
inline std::uint32_t pixel_at(const Image& image, int x, int y) {
  std::uint32_t word = 0;
  std::memcpy(&word, image.bytes.data() + (std::size_t(y) * image.width + x) * 4, sizeof word);
  return word;
}

}  // namespace vindle::modules::tray::icons::testing
