#pragma once

// Small text helpers shared by the modules, the drawing code and the control socket: white space,
// strict integers, sizes and pattern filling. White space is the Unicode White_Space set (the ASCII
// blanks and controls \t \n \v \f \r, plus U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000), so that splitting and trimming agree with each other on any valid
// UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vindle {

// Byte length of the non-ASCII white-space character that starts at `pos`, or 0.
std::size_t non_ascii_white_space_length(std::string_view text, std::size_t pos);

// Byte length of the white-space character that starts at `pos` (< text.size()), or 0 when none
// starts there. Inline: the kernel files are ASCII and every byte goes through here.
inline std::size_t white_space_length(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return byte == ' ' || (byte >= '\t' && byte <= '\r') ? 1 : 0;
  return non_ascii_white_space_length(text, pos);
}

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// Walks the pieces of a text separated by runs of white space, without allocating:
//   WhiteSpaceSplitter pieces(line);
//   while (auto piece = pieces.next()) ...
class WhiteSpaceSplitter {
 public:
  explicit WhiteSpaceSplitter(std::string_view text) : text_(text) {}
  // Inline: the modules split kernel files with it on every tick.
  std::optional<std::string_view> next() {
    const std::size_t size = text_.size();
    std::size_t pos = pos_;
    for (std::size_t n; pos < size && (n = white_space_length(text_, pos)) != 0;) pos += n;
    const std::size_t begin = pos;
    while (pos < size && white_space_length(text_, pos) == 0) ++pos;
    pos_ = pos;
    if (begin == size) return std::nullopt;
    return std::string_view(text_.data() + begin, pos - begin);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Strict unsigned decimal: an optional leading "+", then one or more digits and nothing else.
// Nothing for other characters, a sign alone, an empty text or a value that does not fit.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Strict signed decimal: an optional leading "+" or "-", then one or more digits and nothing
// else; nothing when it does not fit 32 bits.
std::optional<std::int32_t> parse_i32(std::string_view text);

// A size given in KiB, written as "1023K", "2M" or "1.2G" (ties round to even).
std::string format_bytes(std::uint64_t kib);

// `value` in decimal, right-aligned in a field of width 3 with blanks; wider numbers are not cut.
std::string pad3(std::uint64_t value);

// Replaces every occurrence of `placeholder` in `text` by `value`, in one pass from the left:
// text inserted by a replacement is not searched again.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value);

// `text` with the ASCII letters in lower case, every other byte unchanged.
std::string ascii_lower(std::string text);

}  // namespace vindle
