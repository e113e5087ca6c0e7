#pragma once

#include <optional>
#include <string>

#include "render/color.hpp"
#include "render/gradient.hpp"

namespace vindle::render {

// Four distances in pixels, in the order left, right, top, bottom.
struct Insets {
  double left = 0.0;
  double right = 0.0;
  double top = 0.0;
  double bottom = 0.0;

  bool operator==(const Insets&) const = default;
};

// An underline or overline: its colour and its width in pixels.
struct LineStyle {
  Color color;
  double width = 0.0;

  bool operator==(const LineStyle&) const = default;
};

// How a block is drawn. Only the left and right members of `padding` and `margin` take effect.
struct BlockStyle {
  std::optional<LineStyle> underline;  // along the bottom edge
  std::optional<LineStyle> overline;   // along the top edge
  std::optional<double> font_size;     // points; replaces the first font's size
  Background background;               // None: nothing painted behind the text
  Color foreground;                    // text colour
  Insets padding;                      // between the block's edges and its text
  Insets margin;                       // outside the block's edges
  double radius = 0.0;                 // corner radius of the background; 0: square
  std::optional<double> min_width;     // lower limit of the width, margins included
  std::optional<double> max_width;     // upper limit of the width, margins included; wins over min
  bool keep_whole = false;             // never cut where it meets another group (the tray's block)

  bool operator==(const BlockStyle&) const = default;
};

// One styled piece of bar text (UTF-8).
struct Block {
  BlockStyle style;
  std::string text;

  bool operator==(const Block&) const = default;
};

}  // namespace vindle::render
