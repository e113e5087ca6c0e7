#pragma once

// One StatusNotifierItem as the host knows it, and the reading of its properties.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/tray/sni/service_key.hpp"

namespace vindle::modules::tray::sni {

// An icon image as the item sent it.
struct IconPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;  // width x height ARGB32 pixels, network byte order (A first)

  bool operator==(const IconPixmap&) const = default;
};

// The largest pixmap side taken from a peer; anything larger is not an icon.
inline constexpr std::int32_t kMaxPixmapSide = 1024;
// The bytes of the largest pixmap: 4 MiB.
inline constexpr std::size_t kMaxPixmapBytes =
    std::size_t{kMaxPixmapSide} * std::size_t{kMaxPixmapSide} * 4;
// The largest answer of an item that is read, as it comes over the bus: the largest pixmap, and
// room beside it for the smaller sizes an item lists with it (all of 16 to 512 pixels together
// take under 1.5 MiB) and for its other properties. A larger answer is not read.
inline constexpr std::size_t kMaxAnswerBytes = kMaxPixmapBytes + (std::size_t{2} << 20);

// The properties one answer of an item carried (read by read_item_answer, wire.hpp). A property
// that is missing, has the wrong type or is not UTF-8 text is absent.
struct ItemProperties {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> icon_name;
  // The last entry of IconPixmap, read only when the icon name is absent or empty. Null when
  // there is none: no such property, an empty list, or a last entry whose sides are outside
  // 1..kMaxPixmapSide or whose bytes are not exactly width x height x 4.
  std::shared_ptr<const IconPixmap> pixmap;
};

// A tracked item, named by its service key. Until its first answer it shows the fallbacks: id
// "unknown", status "Active", no icon name, title or pixmap.
class SniItem {
 public:
  SniItem(std::string key, ServiceAddress address);

  // The watcher's id of the item, which names it everywhere: drawing, clicks, removal.
  const std::string& key() const { return key_; }
  const std::string& bus_name() const { return address_.bus_name; }
  const std::string& path() const { return address_.path; }
  // The item's Id property, read from its first answer: "unknown" when that had none.
  const std::string& id() const { return id_; }
  const std::string& status() const { return status_; }
  const std::optional<std::string>& icon_name() const { return icon_name_; }
  const std::optional<std::string>& title() const { return title_; }
  // Kept while the icon name is set; a new object whenever the image changes.
  const std::shared_ptr<const IconPixmap>& icon_pixmap() const { return icon_pixmap_; }

  // Takes an answer: the first one sets everything, the id included; later ones the icon name,
  // title and status, and the pixmap only while the icon name is absent or empty and the answer
  // has a usable one. Returns whether anything shown changed.
  bool apply(const ItemProperties& properties);
  // Forgets the icon name and pixmap, so the fall-back icon is drawn. Returns whether anything
  // shown changed.
  bool show_fallback();
  bool answered() const { return answered_; }

 private:
  std::string key_;
  ServiceAddress address_;
  std::string id_ = "unknown";
  std::string status_ = "Active";
  std::optional<std::string> icon_name_;
  std::optional<std::string> title_;
  std::shared_ptr<const IconPixmap> icon_pixmap_;
  bool answered_ = false;
};

}  // namespace vindle::modules::tray::sni
