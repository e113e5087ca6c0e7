/*
 * Chooses between the sources an item offers and converts straight-alpha pixels for cairo.
 * is_from_sni mirrors from_sni branch by branch, so that a cache can compare without copying; a
 * change to one choice must be made in both. The conversion multiplies the colours by alpha and
 * reverses each pixel's four bytes.
 */
#include "modules/tray/icons/icon_data.hpp"

#include <algorithm>
#include <cmath>

namespace vindle::modules::tray::icons {
namespace {

// c * alpha / 255 in single precision, rounded half away from zero, within 0..255.
std::uint8_t premultiply(std::uint8_t channel, float alpha) {
  // `alpha` is already divided by 255: channel 200 at alpha byte 128 gives about 100.39, stored as
  // 100.
  const float product = std::round(static_cast<float>(channel) * alpha);
  return static_cast<std::uint8_t>(std::clamp(product, 0.0f, 255.0f));
}

}  // namespace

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
  // An empty name counts as none, so the comparison moves on to the pixmap.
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

std::vector<std::uint8_t> argb_to_cairo_bgra(std::span<const std::uint8_t> argb) {
  std::vector<std::uint8_t> out(argb.size() / 4 * 4);
  argb_to_cairo_bgra(argb, out.data());
  return out;
}

void argb_to_cairo_bgra(std::span<const std::uint8_t> argb, std::uint8_t* out) {
  for (std::size_t i = 0; i + 4 <= argb.size(); i += 4) {
    const std::uint8_t a = argb[i];
    const float alpha = static_cast<float>(a) / 255.0f;
    // Blue first: cairo's ARGB32 is a native 32-bit word, which lies in memory as B, G, R, A on
    // little-endian machines.
    out[i] = premultiply(argb[i + 3], alpha);
    out[i + 1] = premultiply(argb[i + 2], alpha);
    out[i + 2] = premultiply(argb[i + 1], alpha);
    out[i + 3] = a;
  }
}

}  // namespace vindle::modules::tray::icons
