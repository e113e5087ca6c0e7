/*
 * Turns hex colour text into Color values. Both public parsers strip the leading "#" characters
 * and pass the rest to parse, which has the digits decoded to bytes and scales them to the range 0
 * to 1. A malformed text travels up as an empty optional; from_hex turns it into a ColorError,
 * from_hex_or into the fallback.
 */
#include "render/color.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace vindle::render {

namespace {

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The digits without their leading "#" characters as four channel bytes (red, green, blue,
// alpha), or nothing when they are not one of the four accepted forms.
std::optional<std::array<unsigned, 4>> parse_channels(std::string_view digits) {
  std::array<unsigned, 4> channels{0, 0, 0, 255};
  const std::size_t per_channel = (digits.size() == 3 || digits.size() == 4) ? 1 : 2;
  if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) {
    return std::nullopt;
  }
  // Runs until the digits are used up, so three or six digits leave alpha at its preset 255: "f80"
  // gives 255, 136, 0, 255.
  for (std::size_t i = 0; i * per_channel < digits.size(); ++i) {
    unsigned value = 0;
    for (std::size_t k = 0; k < per_channel; ++k) {
      auto d = hex_digit(digits[i * per_channel + k]);
      if (!d) return std::nullopt;
      value = value * 16 + *d;
    }
    // One digit d stands for the byte dd.
    channels[i] = per_channel == 1 ? value * 17 : value;
  }
  return channels;
}

// Text that is empty or only "#" characters yields an empty view, which parse_channels rejects by
// its length.
std::string_view strip_hashes(std::string_view text) {
  const auto start = text.find_first_not_of('#');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::optional<Color> parse(std::string_view digits) {
  auto channels = parse_channels(digits);
  if (!channels) return std::nullopt;
  return Color{(*channels)[0] / 255.0, (*channels)[1] / 255.0, (*channels)[2] / 255.0,
               (*channels)[3] / 255.0};
}

}  // namespace

// The base is initialised before text_, so the message is formatted before the text is moved from.
ColorError::ColorError(std::string text)
    : Error(fmt::format("invalid hex color format: {}", text)), text_(std::move(text)) {}

Color Color::from_hex(std::string_view text) {
  const auto digits = strip_hashes(text);
  if (auto color = parse(digits)) return *color;
  throw ColorError(std::string(digits));
}

Color Color::from_hex_or(std::string_view text, Color fallback) {
  return parse(strip_hashes(text)).value_or(fallback);
}

}  // namespace vindle::render
