#include "modules/tray/sni/item.hpp"

#include <utility>

namespace vindle::modules::tray::sni {
namespace {

bool lacks_name(const std::optional<std::string>& icon_name) {
  return !icon_name || icon_name->empty();
}

}  // namespace

SniItem::SniItem(std::string key, ServiceAddress address)
    : key_(std::move(key)), address_(std::move(address)) {}

bool SniItem::apply(const ItemProperties& properties) {
  const bool first = !answered_;
  answered_ = true;
  bool changed = false;
  const auto set = [&changed](auto& field, auto value) {
    if (field == value) return;
    field = std::move(value);
    changed = true;
  };
  if (first) set(id_, properties.id.value_or("unknown"));
  set(icon_name_, properties.icon_name);
  set(title_, properties.title);
  set(status_, properties.status.value_or("Active"));
  // The first answer is the item's initial state; later ones replace the pixmap only with a
  // usable one, and only while no icon name is set.
  if (lacks_name(icon_name_) && (first || properties.pixmap)) {
    const auto& next = properties.pixmap;
    const bool same = next == icon_pixmap_ || (next && icon_pixmap_ && *next == *icon_pixmap_);
    if (!same) {
      icon_pixmap_ = next;
      changed = true;
    }
  }
  return changed;
}

bool SniItem::show_fallback() {
  const bool changed = icon_name_ || icon_pixmap_;
  icon_name_.reset();
  icon_pixmap_.reset();
  return changed;
}

}  // namespace vindle::modules::tray::sni
