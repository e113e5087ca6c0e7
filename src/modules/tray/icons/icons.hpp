#pragma once

// StatusNotifierItem icons as cairo pixels: what the tray draws its items through. An item's icon
// name is looked up in the icon themes (search.hpp) and its file decoded (decode.hpp: PNG and
// JPEG in raster.hpp and jpeg.hpp, SVG in svg.hpp) and fitted to the slot with Lanczos3
// (scaling.hpp); an item's pixmap (icon_data.hpp) is converted to cairo's order; either becomes a
// prepared icon, or a placeholder disc (drawing.hpp). `IconCache` keeps the prepared icons
// between frames, so that drawing a frame neither searches the themes nor reads, decodes,
// converts or scales anything.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/tray/icons/decoder.hpp"
#include "modules/tray/icons/drawing.hpp"
#include "modules/tray/icons/icon_data.hpp"
#include "modules/tray/icons/search.hpp"

namespace vindle::test {
struct IconsProbe;
}

namespace vindle::modules::tray::icons {

// One prepared icon per item, by the item's service key. An item's entry is made again when its
// icon changes (another icon name, other pixmap bytes, another label for a placeholder) or the
// slot size does. What a search or a load gave is kept too, misses and failures included (the
// placeholder), so a missing icon is looked for once per change, not on every frame. Entries of
// items no longer drawn are dropped by `drop_unused`. Used from the main thread only.
//
// A placeholder, or a pixmap that fits the slot, is prepared at once. An icon name, or a pixmap
// larger than the slot, goes to the decoder: meanwhile the item shows what it showed before at
// this size, or else its fall-back (the placeholder of its name, or of its label), until
// `take_ready` takes the icon on a later tick.
class IconCache {
 public:
  // Names looked up under the roots of this process's environment.
  IconCache();
  explicit IconCache(IconSearchPaths paths);

  // Draws the item's icon into the square slot of side `size` at (x, y), preparing it first
  // (prepare_sni_icon) when the item has no entry yet or its entry no longer fits. `label` is
  // the item's id; the pixmap is in the item's own ARGB32 network order.
  void draw(cairo_t* cr, std::string_view key, std::string_view label,
            std::optional<std::string_view> icon_name, std::optional<PixmapView> pixmap, double x,
            double y, std::uint32_t size);

  // Asks for the item's icon as `draw` would, without drawing it: true when what `draw` paints
  // for the item changes now (a new item, or an icon prepared at once); false when the item
  // shows what it showed until its new icon is ready, or nothing changed.
  bool request(std::string_view key, std::string_view label,
               std::optional<std::string_view> icon_name, std::optional<PixmapView> pixmap,
               std::uint32_t size);

  // Takes the icons the decoder has finished: true when one of them is to be shown, in which
  // case the icons must be drawn again. Never waits; call it on every tick.
  bool take_ready();

  // Drops every entry that `draw` did not ask for since the previous call: call it once per
  // frame, after the icons, and the cache holds exactly the items drawn.
  void drop_unused();
  // Drops everything, so icons are looked up again (after new themes were installed, say).
  void clear();

 private:
  friend struct test::IconsProbe;

  struct Entry {
    std::shared_ptr<const IconData> source;  // as the item gave it (pixmap bytes unconverted)
    std::string label;                       // what a placeholder without icon name shows
    std::uint32_t size = 0;
    PreparedIcon icon;          // what is drawn now
    std::uint64_t pending = 0;  // the decoder's ticket for `source`, 0 when it is not waited for
    bool used = true;
    bool own = false;  // `icon` was prepared from the item's own icon, not its fall-back
  };

  // The entry `draw` paints, prepared when needed; `changed`, when given, tells whether what it
  // paints differs from before.
  const PreparedIcon& prepare(std::string_view key, std::string_view label,
                              std::optional<std::string_view> icon_name,
                              std::optional<PixmapView> pixmap, std::uint32_t size,
                              bool* changed = nullptr);

  IconDecoder& decoder();
  void cancel(const std::string& key, const Entry& entry);

  IconSearchPaths paths_;
  std::map<std::string, Entry, std::less<>> entries_;
  // Made with the first request; behind a pointer, as the tray that owns the cache is movable.
  std::unique_ptr<IconDecoder> decoder_;
  std::uint64_t next_ticket_ = 1;
};

}  // namespace vindle::modules::tray::icons
