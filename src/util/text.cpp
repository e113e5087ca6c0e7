#include "util/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace vindle {

std::size_t non_ascii_white_space_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) -> unsigned {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned b0 = byte(pos);
  if (b0 == 0xC2) {
    const unsigned b1 = byte(pos + 1);
    return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  }
  if (b0 == 0xE1) return byte(pos + 1) == 0x9A && byte(pos + 2) == 0x80 ? 3 : 0;  // U+1680
  if (b0 == 0xE2) {
    const unsigned b1 = byte(pos + 1);
    const unsigned b2 = byte(pos + 2);
    if (b1 == 0x80) {
      // U+2000..U+200A, U+2028, U+2029, U+202F
      return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    }
    return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
  }
  if (b0 == 0xE3) return byte(pos + 1) == 0x80 && byte(pos + 2) == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = white_space_length(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // Scan forwards to find where the trailing white space starts: UTF-8 cannot be walked backwards
  // by bytes without looking at lead bytes, and the texts are small.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const std::size_t n = white_space_length(text, pos);
    if (n == 0) {
      ++pos;
      end = pos;
    } else {
      pos += n;
    }
  }
  return text.substr(begin, end - begin);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const auto value = parse_u64(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  // from_chars takes a "-" but no "+".
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format_bytes(std::uint64_t kib) {
  // The quotient is a double divided by a power of two, so it is exact, and the written digit
  // is rounded to the nearest, an exact half to the even digit, as printf's "%.0f" and "%.1f"
  // write it. Integer arithmetic gives the same digits for a fraction of printf's cost.
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  const auto write = [&](char* at, std::uint64_t value) {
    return std::to_chars(at, end, value).ptr;
  };
  char* out = buffer;
  if (kib < 1024) {
    out = write(out, kib);
    *out++ = 'K';
  } else if (kib < 1048576) {
    std::uint64_t mib = kib >> 10;
    const std::uint64_t rest = kib & 1023;
    if (rest > 512 || (rest == 512 && (mib & 1) != 0)) ++mib;
    out = write(out, mib);
    *out++ = 'M';
  } else {
    // Tenths of GiB of the double the quotient is made from: beyond 2^53 that double is kib
    // rounded, up to 2^64 itself. Split at 2^20 so that ten times it fits 64 bits.
    const double value = static_cast<double>(kib);
    std::uint64_t high = std::uint64_t{1} << 44;  // 2^64 >> 20
    std::uint64_t low = 0;
    if (value < 18446744073709551616.0) {
      const auto whole = static_cast<std::uint64_t>(value);
      high = whole >> 20;
      low = whole & 0xFFFFF;
    }
    std::uint64_t tenths = high * 10 + ((low * 10) >> 20);
    const std::uint64_t rest = (low * 10) & 0xFFFFF;
    if (rest > 0x80000 || (rest == 0x80000 && (tenths & 1) != 0)) ++tenths;
    out = write(out, tenths / 10);
    *out++ = '.';
    *out++ = static_cast<char>('0' + tenths % 10);
    *out++ = 'G';
  }
  return std::string(buffer, out);
}

std::string pad3(std::uint64_t value) { return fmt::format("{:>3}", value); }

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  if (placeholder.empty()) return;
  for (std::size_t pos = text.find(placeholder); pos != std::string::npos;
       pos = text.find(placeholder, pos + value.size())) {
    text.replace(pos, placeholder.size(), value);
  }
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace vindle
