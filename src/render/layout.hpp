#pragma once

#include <cairo.h>

#include <utility>
#include <vector>

#include "render/block.hpp"
#include "render/text.hpp"

namespace vindle::render {

// A block placed on the bar: its rectangle without the margins, in bar-window pixels.
struct PositionedBlock {
  Block block;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  // Cut where it met another group or the bar's edge: nothing of it is drawn outside its
  // rectangle.
  bool cut = false;

  // Paints the background (rounded when the style has a radius), the overline, the underline and
  // the text, ellipsized to fit between the left and right padding.
  void render(cairo_t* cr, const TextRenderer& text) const;
  // The whole columns render() may touch, from the first to past the last: its rectangle, and
  // the ink of its text where that reaches out of it.
  std::pair<double, double> columns(cairo_t* cr, const TextRenderer& text) const;
  // Whether `other` takes the same rectangle, cut the same way.
  bool same_place(const PositionedBlock& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height &&
           cut == other.cut;
  }

  bool operator==(const PositionedBlock&) const = default;
};

// The blocks of one frame in three groups, each in display order (leftmost first).
struct Layout {
  std::vector<Block> left;
  std::vector<Block> center;
  std::vector<Block> right;

  // Measures and places every block on a bar of `width` x `height` pixels inside `padding`.
  // Returns the left group, then the centre group, then the right group from its last block to
  // its first. Groups keep their places and never overlap: a block that would reach into another
  // group or out of the bar is cut there (see compute in layout.cpp); one kept whole is not.
  std::vector<PositionedBlock> compute(const TextMeasurer& text, cairo_t* cr, const Insets& padding,
                                       double width, double height) const;
};

}  // namespace vindle::render
