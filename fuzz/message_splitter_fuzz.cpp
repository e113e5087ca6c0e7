// Any bytes as what a bus sends the item reader after authentication, split into reads of the
// sizes the first bytes choose. Every piece must lie within its cap (whole messages up to the
// answer cap, headers up to the header cap), the splitter must always offer room for the next
// read until the stream fails, and it must never crash or read outside the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/tray/sni/message_splitter.hpp"
#include "modules/tray/sni/wire.hpp"

namespace {

using namespace vindle::modules::tray::sni;

// Small caps, so that short inputs cross them.
constexpr MessageSplitter::Caps kCaps{512, 256, 8192};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The read sizes cycle through the first two bytes (each 1 to 256).
  const std::size_t chunks[] = {std::size_t{data[0]} + 1, std::size_t{data[1]} + 1};
  const std::span<const std::uint8_t> stream(data + 2, size - 2);
  MessageSplitter splitter(kCaps);
  std::size_t fed = 0;
  for (std::size_t turn = 0; fed < stream.size(); ++turn) {
    const auto space = splitter.space();
    if (space.empty()) __builtin_trap();
    const std::size_t n = std::min({chunks[turn % 2], space.size(), stream.size() - fed});
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(fed), n, space.begin());
    fed += n;
    const bool going = splitter.take(n, [](const MessageSplitter::Piece& piece) {
      const std::size_t cap = piece.whole ? kCaps.whole : kCaps.header;
      if (piece.bytes.size() > cap || piece.bytes.size() < kFixedHeaderBytes) __builtin_trap();
      // What the reader does with each piece.
      (void)read_header(piece.bytes);
      return true;
    });
    if (!going) {
      if (splitter.failure().empty()) __builtin_trap();
      break;
    }
  }
  return 0;
}
