/*
 * Checks UTF-8 one sequence at a time: the lead byte fixes the length and the second byte's range,
 * and later bytes need only be continuation bytes. Validation steps through the text by these
 * lengths, so empty text is valid.
 */
#include "utf8.hpp"

namespace vindle::ctl::utf8 {

std::size_t sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  // Allowed range of the second byte for each lead byte; later bytes are always 0x80..0xBF.
  std::size_t length = 0;
  unsigned char second_min = 0x80, second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;
    // ED A0 80 would decode to U+D800, the first surrogate, so the second byte stops at 9F.
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of input is malformed; returning here also keeps the reads
  // below in bounds.
  if (bytes.size() < length) return 0;
  if (at(1) < second_min || at(1) > second_max) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = sequence_length(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace vindle::ctl::utf8
