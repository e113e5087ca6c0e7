// Any bytes as what a bus sends the item reader after authentication, split into reads of the
// sizes the first bytes choose. Every piece must lie within its cap (whole messages up to the
// answer cap, headers up to the header cap), a stream that stops says why, and the splitter must
// never crash or read outside the bytes.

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
    const std::size_t n = std::min(chunks[turn % 2], stream.size() - fed);
    const bool going =
        splitter.feed(stream.subspan(fed, n), [](const MessageSplitter::Piece& piece) {
          const std::size_t cap = piece.whole ? kCaps.whole : kCaps.header;
          if (piece.bytes.size() > cap || piece.bytes.size() < kFixedHeaderBytes) __builtin_trap();
          // What the reader does with each piece.
          (void)read_header(piece.bytes);
          return true;
        });
    fed += n;
    if (!going) {
      if (splitter.failure().empty()) __builtin_trap();
      break;
    }
  }
  return 0;
}
