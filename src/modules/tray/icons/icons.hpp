#pragma once

// Prepared StatusNotifierItem icons kept between frames, so that drawing a frame neither searches
// the icon themes nor reads, decodes, converts or scales anything.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "modules/tray/icons/drawing.hpp"
#include "modules/tray/icons/icon_data.hpp"

namespace vindle::modules::tray::icons {

// One prepared icon per item, by the item's service key. An item's entry is made again when its
// icon changes (another icon name, other pixmap bytes, another label for a placeholder) or the
// slot size does. What a search or a load gave is kept too, misses and failures included (the
// placeholder), so a missing icon is looked for once per change, not on every frame. Entries of
// items that are gone are dropped by `forget` or `drop_unused`. Used from the main thread only.
class IconCache {
 public:
  // Names looked up under the roots of this process's environment.
  IconCache();
  explicit IconCache(IconSearchPaths paths);

  // Draws the item's icon into the square slot of side `size` at (x, y), as render_sni_icon
  // would, preparing it first when the item has no entry yet or its entry no longer fits.
  // `label` is the item's id; the pixmap is in the item's own ARGB32 network order.
  void draw(cairo_t* cr, std::string_view key, std::string_view label,
            std::optional<std::string_view> icon_name, std::optional<PixmapView> pixmap, double x,
            double y, std::uint32_t size);

  // The entry `draw` paints, prepared when needed.
  const PreparedIcon& prepare(std::string_view key, std::string_view label,
                              std::optional<std::string_view> icon_name,
                              std::optional<PixmapView> pixmap, std::uint32_t size);

  // Drops the entry of an item that went away.
  void forget(std::string_view key);
  // Drops every entry that neither `draw` nor `prepare` asked for since the previous call: call
  // it once per frame, after the icons, and the cache holds exactly the items drawn.
  void drop_unused();
  // Drops everything, so icons are looked up again (after new themes were installed, say).
  void clear();

  std::size_t size() const { return entries_.size(); }
  const IconSearchPaths& paths() const { return paths_; }

 private:
  struct Entry {
    IconData source;    // as the item gave it (pixmap bytes unconverted)
    std::string label;  // what a placeholder without icon name shows
    std::uint32_t size = 0;
    PreparedIcon icon;
    bool used = true;
  };

  IconSearchPaths paths_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vindle::modules::tray::icons
