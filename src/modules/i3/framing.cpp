/*
 * Packs and unpacks the 14-byte header at fixed offsets; a wrong magic or an excessive length is
 * only reported, for the caller to reject.
 */
#include "modules/i3/framing.hpp"

#include <cstring>

namespace vindle::modules::i3 {

std::string encode_message(std::uint32_t type, std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string message(kHeaderSize, '\0');
  std::memcpy(message.data(), kMagic.data(), kMagic.size());
  // Offsets 6 and 10 are not multiples of four, so memcpy avoids a misaligned 32-bit access.
  std::memcpy(message.data() + 6, &length, sizeof length);
  std::memcpy(message.data() + 10, &type, sizeof type);
  message.append(payload);
  return message;
}

Header decode_header(const std::array<char, kHeaderSize>& bytes) {
  Header header;
  header.magic_ok = std::string_view(bytes.data(), kMagic.size()) == kMagic;
  std::memcpy(&header.length, bytes.data() + 6, sizeof header.length);
  std::memcpy(&header.type, bytes.data() + 10, sizeof header.type);
  return header;
}

}  // namespace vindle::modules::i3
