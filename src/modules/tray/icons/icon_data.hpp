#pragma once

// Icon loading for StatusNotifierItems: what an item offers as its icon (a name or an ARGB32
// pixmap) becomes pixels cairo can paint. The choice between name and pixmap, the icon theme
// search, PNG, JPEG and SVG files loaded at the slot size (Lanczos3), and the conversion into
// cairo's premultiplied ARGB32. Nothing here keeps state; `IconCache` (icon_cache.hpp) keeps the
// results between frames.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vindle::modules::tray::icons {

// An icon file larger than this is refused unread.
inline constexpr std::size_t kMaxIconFileBytes = 8 * 1024 * 1024;
// A decoded image, or an icon scaled to its slot, with a side longer than this is refused
// before any pixel is decoded or allocated.
inline constexpr std::uint32_t kMaxImageSide = 2048;

// Pixel bytes that belong to someone else (an item's pixmap), read while drawing without a copy.
struct PixmapView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::span<const std::uint8_t> bytes;
};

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

// The icon to draw for one item.
struct IconData {
  // A name to look up in the icon themes.
  struct Name {
    std::string name;
    bool operator==(const Name&) const = default;
  };
  // Four bytes per pixel, rows packed without gaps. From `from_sni`: the item's own bytes, ARGB
  // in network order (A, R, G, B) and not premultiplied. From the loaders: premultiplied, in
  // cairo's ARGB32 memory order (B, G, R, A).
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

  // The file for `name` at `size`: for each root and theme (Adwaita, breeze, Papirus, hicolor),
  // the scalable SVG or its "-symbolic" form per category (apps, status, devices, actions,
  // places), then the PNGs of the sizes `size`, 48, 32, 24, 22, 16 per category; then
  // pixmaps_dir/<name>.svg and .png. An existing path is taken, links followed, directories
  // included. An absolute name without extension is found as itself plus the extension; a
  // relative name holding "/" is never looked up (it could walk out of the roots).
  static std::optional<std::filesystem::path> find_theme_icon(std::string_view name,
                                                              std::uint32_t size,
                                                              const IconSearchPaths& paths);

  // Loads an icon file fitted to a `size` slot, in cairo's order. The extension chooses the
  // loader, in any case: png, jpg and jpeg go to load_png, svg to load_svg. Throws Error
  // "Unsupported icon format: {}" (the extension as written) or the loader's error.
  static Pixmap load_from_file(const std::filesystem::path& path, std::uint32_t size);
};

// Decodes a PNG (or, by its extension, a JPEG) file and resizes it to the slot fit with
// Lanczos3. Only regular files up to kMaxIconFileBytes holding images of sides up to
// kMaxImageSide are decoded. Throws Error "Failed to open image: {}" (the path) over the cause.
IconData::Pixmap load_png(const std::filesystem::path& path, std::uint32_t size);

// Renders an SVG file at the slot fit of its document size. Throws Error "Failed to read SVG:
// {}", "Failed to parse SVG: {}" (the path, over the cause), "Failed to create pixmap for SVG"
// or "Failed to render SVG: {}".
IconData::Pixmap load_svg(const std::filesystem::path& path, std::uint32_t size);

// ARGB bytes in network order, straight alpha, to premultiplied bytes in cairo's order. A
// trailing group of fewer than four bytes is dropped.
std::vector<std::uint8_t> argb_to_cairo_bgra(std::span<const std::uint8_t> argb);

struct SlotFit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SlotFit&) const = default;
};

// The size an image of `width` x `height` takes in a square slot of `size`: the longer side
// becomes `size`, the other keeps the aspect ratio (rounded, at least 1). Small images grow.
SlotFit fit_to_slot(float width, float height, std::uint32_t size);

}  // namespace vindle::modules::tray::icons
