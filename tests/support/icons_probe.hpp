#pragma once

// What tests and benchmarks see of the tray's icons beyond what the tray uses: the cache's
// entries and the pixels of a prepared icon.

#include <cairo.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "modules/tray/icons/icons.hpp"

namespace vindle::test {

struct IconsProbe {
  using IconCache = modules::tray::icons::IconCache;
  using PreparedIcon = modules::tray::icons::PreparedIcon;
  using PixmapView = modules::tray::icons::PixmapView;

  // How many decodes past their bound still run, left behind by `decoder`.
  static std::size_t left_behind(const modules::tray::icons::IconDecoder& decoder) {
    return decoder.left_behind();
  }
  // How many items the cache holds an entry for.
  static std::size_t entries(const IconCache& cache) { return cache.entries_.size(); }
  // Waits until the cache's decoder has nothing left to do (at most 10 s), then takes what it
  // made. False when it was still busy.
  static bool settle(IconCache& cache) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cache.decoder_ && cache.decoder_->busy()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cache.take_ready();
    return true;
  }
  // The entry `draw` would paint for the item now, made anew when it no longer fits (maybe
  // waiting for the decoder).
  static const PreparedIcon& entry(IconCache& cache, std::string_view key, std::string_view label,
                                   std::optional<std::string_view> icon_name,
                                   std::optional<PixmapView> pixmap, std::uint32_t size) {
    return cache.prepare(key, label, icon_name, pixmap, size);
  }
  // The entry `draw` would paint for the item, prepared first when needed, also when that takes
  // the decoder.
  static const PreparedIcon& prepare(IconCache& cache, std::string_view key, std::string_view label,
                                     std::optional<std::string_view> icon_name,
                                     std::optional<PixmapView> pixmap, std::uint32_t size) {
    cache.prepare(key, label, icon_name, pixmap, size);
    settle(cache);
    return cache.prepare(key, label, icon_name, pixmap, size);
  }
  // Draws the item as `draw` does once its icon is ready.
  static void draw(IconCache& cache, cairo_t* cr, std::string_view key, std::string_view label,
                   std::optional<std::string_view> icon_name, std::optional<PixmapView> pixmap,
                   double x, double y, std::uint32_t size) {
    prepare(cache, key, label, icon_name, pixmap, size);
    cache.draw(cr, key, label, icon_name, pixmap, x, y, size);
  }
  // The image a prepared icon shows; null for a placeholder or nothing.
  static cairo_surface_t* image(const PreparedIcon& icon) { return icon.image_.get(); }
  static bool is_placeholder(const PreparedIcon& icon) {
    return icon.placeholder_letter_.has_value();
  }
};

}  // namespace vindle::test
