#include "modules/tray/sni/item.hpp"

#include <cstring>
#include <utility>

#include "modules/tray/sni/gio.hpp"

namespace vindle::modules::tray::sni {
namespace {

std::optional<std::string> read_string(GVariant* dictionary, const char* name) {
  GVariantPtr value(g_variant_lookup_value(dictionary, name, G_VARIANT_TYPE_STRING));
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

bool lacks_name(const std::optional<std::string>& icon_name) {
  return !icon_name || icon_name->empty();
}

}  // namespace

std::shared_ptr<const IconPixmap> read_last_pixmap(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) return nullptr;
  const gsize count = g_variant_n_children(value);
  if (count == 0) return nullptr;
  GVariantPtr entry(g_variant_get_child_value(value, count - 1));
  gint32 width = 0;
  gint32 height = 0;
  GVariant* raw_bytes = nullptr;
  g_variant_get(entry.get(), "(ii@ay)", &width, &height, &raw_bytes);
  GVariantPtr bytes(raw_bytes);
  if (width < 1 || height < 1 || width > kMaxPixmapSide || height > kMaxPixmapSide) return nullptr;
  gsize size = 0;
  const auto* data =
      static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
  if (size != static_cast<gsize>(width) * static_cast<gsize>(height) * 4) return nullptr;
  auto pixmap = std::make_shared<IconPixmap>();
  pixmap->width = width;
  pixmap->height = height;
  pixmap->argb.assign(data, data + size);
  return pixmap;
}

ItemProperties read_item_properties(GVariant* dictionary) {
  ItemProperties properties;
  if (dictionary == nullptr || !g_variant_is_of_type(dictionary, G_VARIANT_TYPE("a{sv}"))) {
    return properties;
  }
  properties.id = read_string(dictionary, "Id");
  properties.title = read_string(dictionary, "Title");
  properties.status = read_string(dictionary, "Status");
  properties.icon_name = read_string(dictionary, "IconName");
  if (lacks_name(properties.icon_name)) {
    GVariantPtr pixmaps(g_variant_lookup_value(dictionary, "IconPixmap", nullptr));
    properties.pixmap = read_last_pixmap(pixmaps.get());
  }
  return properties;
}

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
