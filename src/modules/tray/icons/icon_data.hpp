#pragma once

// What a StatusNotifierItem offers as its icon: a name to look up or an ARGB32 pixmap, and the
// conversion of such a pixmap into cairo's premultiplied ARGB32.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vindle::modules::tray::icons {

// Pixel bytes that belong to someone else (an item's pixmap), read while drawing without a copy.
struct PixmapView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::span<const std::uint8_t> bytes;
};

// The icon to draw for one item.
struct IconData {
  // A name to look up in the icon themes.
  struct Name {
    std::string name;
    bool operator==(const Name&) const = default;
  };
  // The item's own bytes: four per pixel, ARGB in network order (A, R, G, B), not premultiplied,
  // rows packed without gaps.
  struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Pixmap&) const = default;
  };
  // Nothing but a placeholder.
  struct None {
    bool operator==(const None&) const = default;
  };

  std::variant<None, Name, Pixmap> value;
  bool operator==(const IconData&) const = default;

  // A present, non-empty name wins (the pixmap is dropped); else the pixmap, bytes unchanged;
  // else None.
  static IconData from_sni(std::optional<std::string_view> name, std::optional<PixmapView> pixmap);
  // True when from_sni(name, pixmap) would give this value; copies nothing.
  bool is_from_sni(std::optional<std::string_view> name, std::optional<PixmapView> pixmap) const;
};

// ARGB bytes in network order, straight alpha, to premultiplied bytes in cairo's order. A
// trailing group of fewer than four bytes is dropped.
std::vector<std::uint8_t> argb_to_cairo_bgra(std::span<const std::uint8_t> argb);
// The same into `out`, which has room for argb.size() / 4 * 4 bytes.
void argb_to_cairo_bgra(std::span<const std::uint8_t> argb, std::uint8_t* out);

}  // namespace vindle::modules::tray::icons
