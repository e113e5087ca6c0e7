#pragma once

// What tests and benchmarks see of the tray's icons beyond what the tray uses: the cache's
// entries and the pixels of a prepared icon.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "modules/tray/icons/icons.hpp"

namespace vindle::test {

struct IconsProbe {
  using IconCache = modules::tray::icons::IconCache;
  using PreparedIcon = modules::tray::icons::PreparedIcon;
  using PixmapView = modules::tray::icons::PixmapView;

  // How many items the cache holds an entry for.
  static std::size_t entries(const IconCache& cache) { return cache.entries_.size(); }
  // The entry `draw` would paint for the item, prepared first when needed.
  static const PreparedIcon& prepare(IconCache& cache, std::string_view key, std::string_view label,
                                     std::optional<std::string_view> icon_name,
                                     std::optional<PixmapView> pixmap, std::uint32_t size) {
    return cache.prepare(key, label, icon_name, pixmap, size);
  }
  // The image a prepared icon shows; null for a placeholder or nothing.
  static cairo_surface_t* image(const PreparedIcon& icon) { return icon.image_.get(); }
  static bool is_placeholder(const PreparedIcon& icon) {
    return icon.placeholder_letter_.has_value();
  }
};

}  // namespace vindle::test
