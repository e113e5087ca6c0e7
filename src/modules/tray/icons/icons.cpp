#include "modules/tray/icons/icons.hpp"

#include <iterator>
#include <utility>

namespace vindle::modules::tray::icons {

IconCache::IconCache() : IconCache(IconSearchPaths::from_environment()) {}

IconCache::IconCache(IconSearchPaths paths) : paths_(std::move(paths)) {}

void IconCache::draw(cairo_t* cr, std::string_view key, std::string_view label,
                     std::optional<std::string_view> icon_name, std::optional<PixmapView> pixmap,
                     double x, double y, std::uint32_t size) {
  prepare(key, label, icon_name, pixmap, size).paint(cr, x, y, size);
}

const PreparedIcon& IconCache::prepare(std::string_view key, std::string_view label,
                                       std::optional<std::string_view> icon_name,
                                       std::optional<PixmapView> pixmap, std::uint32_t size) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    Entry& entry = it->second;
    const bool label_matters = std::holds_alternative<IconData::None>(entry.source.value);
    if (entry.size == size && entry.source.is_from_sni(icon_name, pixmap) &&
        (!label_matters || entry.label == label)) {
      entry.used = true;
      return entry.icon;
    }
  }
  Entry fresh{IconData::from_sni(icon_name, pixmap), std::string(label), size,
              prepare_sni_icon(label, icon_name, pixmap, size, paths_), true};
  if (it == entries_.end()) {
    it = entries_.emplace(std::string(key), std::move(fresh)).first;
  } else {
    it->second = std::move(fresh);
  }
  return it->second.icon;
}

void IconCache::drop_unused() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.used) {
      it = entries_.erase(it);
    } else {
      it->second.used = false;
      ++it;
    }
  }
}

void IconCache::clear() { entries_.clear(); }

}  // namespace vindle::modules::tray::icons
