#include "modules/tray/icons/icon_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "modules/tray/icons/decode.hpp"
#include "util/error.hpp"
#include "util/home_dir.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::modules::tray::icons {
namespace {

// A float to an unsigned 32-bit integer, saturating: NaN and negatives give 0. A plain cast of an
// out-of-range float is undefined.
std::uint32_t saturate_u32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(value);
}

// c * alpha / 255 in single precision, rounded half away from zero, within 0..255.
std::uint8_t premultiply(std::uint8_t channel, float alpha) {
  const float product = std::round(static_cast<float>(channel) * alpha);
  return static_cast<std::uint8_t>(std::clamp(product, 0.0f, 255.0f));
}

}  // namespace

std::string extension_of(const std::filesystem::path& path) {
  std::string extension = path.filename().extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  if (!utf8::is_valid(extension)) return {};
  return extension;
}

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

IconData IconData::from_sni(std::optional<std::string_view> name,
                            std::optional<PixmapView> pixmap) {
  if (name && !name->empty()) return {Name{std::string(*name)}};
  if (pixmap) {
    return {Pixmap{pixmap->width, pixmap->height, {pixmap->bytes.begin(), pixmap->bytes.end()}}};
  }
  return {None{}};
}

bool IconData::is_from_sni(std::optional<std::string_view> name,
                           std::optional<PixmapView> pixmap) const {
  if (name && !name->empty()) {
    const auto* own = std::get_if<Name>(&value);
    return own && own->name == *name;
  }
  if (pixmap) {
    const auto* own = std::get_if<Pixmap>(&value);
    return own && own->width == pixmap->width && own->height == pixmap->height &&
           std::ranges::equal(own->bytes, pixmap->bytes);
  }
  return std::holds_alternative<None>(value);
}

IconData::Pixmap IconData::load_from_file(const std::filesystem::path& path, std::uint32_t size) {
  const std::string extension = extension_of(path);
  const std::string lower = ascii_lower(extension);
  if (lower == "png" || lower == "jpg" || lower == "jpeg") return load_png(path, size);
  if (lower == "svg") return load_svg(path, size);
  throw Error("Unsupported icon format: " + extension);
}

std::vector<std::uint8_t> argb_to_cairo_bgra(std::span<const std::uint8_t> argb) {
  std::vector<std::uint8_t> out(argb.size() / 4 * 4);
  for (std::size_t i = 0; i + 4 <= argb.size(); i += 4) {
    const std::uint8_t a = argb[i];
    const float alpha = static_cast<float>(a) / 255.0f;
    out[i] = premultiply(argb[i + 3], alpha);
    out[i + 1] = premultiply(argb[i + 2], alpha);
    out[i + 2] = premultiply(argb[i + 1], alpha);
    out[i + 3] = a;
  }
  return out;
}

SlotFit fit_to_slot(float width, float height, std::uint32_t size) {
  const float scale = static_cast<float>(size) / std::max(width, height);
  const auto side = [&](float length) {
    return std::max<std::uint32_t>(saturate_u32(std::round(length * scale)), 1);
  };
  return {side(width), side(height)};
}

}  // namespace vindle::modules::tray::icons
