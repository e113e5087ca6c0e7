#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vindle::render {

// A colour text that does not parse. Its message is "invalid hex color format: {}" with the text
// left after the leading "#" characters were removed.
class ColorError : public Error {
 public:
  enum class Kind { InvalidHex };

  explicit ColorError(std::string text);

  Kind kind() const { return Kind::InvalidHex; }
  // The text that failed, without its leading "#" characters.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// An RGBA colour, each component from 0 to 1 (not premultiplied). A plain value.
struct Color {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 1.0;

  // Parses "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (any number of leading "#", also none;
  // digits in either case). Throws ColorError for anything else.
  static Color from_hex(std::string_view text);

  // from_hex, or `fallback` when the text does not parse: what modules do with configured
  // colours.
  static Color from_hex_or(std::string_view text, Color fallback);

  bool operator==(const Color&) const = default;
};

}  // namespace vindle::render
