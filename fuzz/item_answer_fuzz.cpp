// Any bytes as what the bar's reading connection takes from the bus: the size of a message from
// its first 16 bytes, its header, and an item's GetAll answer read from its body. Nothing may
// crash, hang or read outside the bytes, and what is read must keep the reader's own rules.

#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/tray/sni/wire.hpp"
#include "util/utf8.hpp"

namespace {

using namespace vindle::modules::tray::sni;

bool valid_text(const std::optional<std::string>& text) {
  return !text || vindle::utf8::is_valid(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (size >= kFixedHeaderBytes) {
    const auto sizes = message_size(bytes.first<kFixedHeaderBytes>());
    if (sizes && (sizes->header < kFixedHeaderBytes || sizes->header > sizes->total)) {
      __builtin_trap();
    }
  }
  const auto header = read_header(bytes);
  if (!header) return 0;
  if (header->body_offset < kFixedHeaderBytes || header->body_offset > size) __builtin_trap();
  (void)read_error_text(bytes, *header);
  const auto properties = read_item_answer(bytes, *header);
  if (!properties) return 0;
  if (!valid_text(properties->id) || !valid_text(properties->title) ||
      !valid_text(properties->status) || !valid_text(properties->icon_name)) {
    __builtin_trap();
  }
  if (const auto& pixmap = properties->pixmap) {
    const bool icon = pixmap->width >= 1 && pixmap->height >= 1 &&
                      pixmap->width <= kMaxPixmapSide && pixmap->height <= kMaxPixmapSide &&
                      pixmap->argb.size() == static_cast<std::size_t>(pixmap->width) *
                                                 static_cast<std::size_t>(pixmap->height) * 4;
    if (!icon) __builtin_trap();
  }
  return 0;
}
