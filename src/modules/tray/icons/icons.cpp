/*
 * Keeps one prepared icon per item key, so that frames mostly just paint. Both draw and request go
 * through prepare, which reuses a matching entry, prepares cheap sources in place and submits slow
 * ones under a ticket, showing the old icon or a placeholder meanwhile. On a later tick take_ready
 * swaps in the finished icon if its ticket is still the one awaited. drop_unused then erases the
 * entries that prepare has not marked since its previous run.
 */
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

namespace {

// Whether preparing `source` for a slot of `size` takes time: a search and a file, or a pixmap
// to scale.
bool takes_time(const IconData& source, std::uint32_t size) {
  if (std::holds_alternative<IconData::Name>(source.value)) return true;
  const auto* pixmap = std::get_if<IconData::Pixmap>(&source.value);
  // The cast makes a negative side huge, so such a pixmap counts as slow too.
  return pixmap != nullptr && (static_cast<std::uint32_t>(pixmap->width) > size ||
                               static_cast<std::uint32_t>(pixmap->height) > size);
}

// What an item shows while its icon is being prepared, having shown nothing before.
PreparedIcon fallback(const IconData& source, std::string_view label) {
  if (const auto* name = std::get_if<IconData::Name>(&source.value)) {
    return PreparedIcon::placeholder(name->name);
  }
  return PreparedIcon::placeholder(label);
}

}  // namespace

bool IconCache::request(std::string_view key, std::string_view label,
                        std::optional<std::string_view> icon_name, std::optional<PixmapView> pixmap,
                        std::uint32_t size) {
  bool changed = false;
  prepare(key, label, icon_name, pixmap, size, &changed);
  return changed;
}

const PreparedIcon& IconCache::prepare(std::string_view key, std::string_view label,
                                       std::optional<std::string_view> icon_name,
                                       std::optional<PixmapView> pixmap, std::uint32_t size,
                                       bool* changed) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    Entry& entry = it->second;
    // The label is visible only without a name and a pixmap; otherwise a new label alone must not
    // restart the work.
    const bool label_matters = std::holds_alternative<IconData::None>(entry.source->value);
    if (entry.size == size && entry.source->is_from_sni(icon_name, pixmap) &&
        (!label_matters || entry.label == label)) {
      entry.used = true;
      return entry.icon;
    }
  }
  auto source = std::make_shared<const IconData>(IconData::from_sni(icon_name, pixmap));
  Entry fresh{source, std::string(label), size, {}, 0, true, false};
  if (takes_time(*source, size)) {
    // A fresh ticket outdates any decode still running for this key, whose result take_ready will
    // then skip.
    fresh.pending = next_ticket_++;
    // The icon shown so far at this size stays until the new one is ready.
    const bool kept = it != entries_.end() && it->second.size == size;
    fresh.icon = kept ? std::move(it->second.icon) : fallback(*source, label);
    // Travels with the kept icon: a fall-back kept through a second change is still a fall-back,
    // and the item keeps its precedence.
    fresh.own = kept && it->second.own;
    if (changed != nullptr) *changed = !kept;
    // An item that shows nothing of its own yet goes before those that change theirs.
    decoder().submit({std::string(key), fresh.pending, std::move(source), size, !fresh.own});
  } else {
    // Withdraws a request that has not started. One already running is disowned by the new entry's
    // `pending` of 0, which no ticket equals.
    if (it != entries_.end()) cancel(it->first, it->second);
    fresh.icon = prepare_sni_icon(label, icon_name, pixmap, size, paths_);
    fresh.own = true;
    if (changed != nullptr) *changed = true;
  }
  if (it == entries_.end()) {
    it = entries_.emplace(std::string(key), std::move(fresh)).first;
  } else {
    it->second = std::move(fresh);
  }
  // The reference stays valid until this entry is erased, as std::map does not move its elements.
  return it->second.icon;
}

bool IconCache::take_ready() {
  if (!decoder_) return false;
  bool changed = false;
  for (DecodedIcon& done : decoder_->take()) {
    const auto it = entries_.find(done.key);
    // The item went, or asked for another icon meanwhile.
    if (it == entries_.end() || it->second.pending != done.ticket) continue;
    it->second.icon = std::move(done.icon);
    it->second.pending = 0;
    it->second.own = true;
    changed = true;
  }
  return changed;
}

void IconCache::drop_unused() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.used) {
      cancel(it->first, it->second);
      it = entries_.erase(it);
    } else {
      // The entry survives the next call only if prepare marks it again before then.
      it->second.used = false;
      ++it;
    }
  }
}

void IconCache::clear() {
  // Decodes already running may still deliver, but their tickets match no later entry, because
  // `next_ticket_` is not reset.
  for (const auto& [key, entry] : entries_) cancel(key, entry);
  entries_.clear();
}

IconDecoder& IconCache::decoder() {
  if (!decoder_) decoder_ = std::make_unique<IconDecoder>(paths_);
  return *decoder_;
}

void IconCache::cancel(const std::string& key, const Entry& entry) {
  if (entry.pending != 0 && decoder_) decoder_->cancel(key);
}

}  // namespace vindle::modules::tray::icons
