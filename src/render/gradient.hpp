#pragma once

#include <cairo.h>

#include <utility>
#include <variant>
#include <vector>

#include "render/color.hpp"

namespace vindle::render {

// One colour of a gradient, at `offset` along it (0 at its start, 1 at its end).
struct ColorStop {
  Color color;
  double offset = 0.0;

  bool operator==(const ColorStop&) const = default;
};

enum class LinearDirection { Horizontal, Vertical, Diagonal };

// A gradient fill. It stores only fractions of the rectangle it is applied to, so one value fits
// any rectangle.
struct Gradient {
  // Along the rectangle's width, height or diagonal (from its top-left corner).
  struct Linear {
    LinearDirection direction = LinearDirection::Horizontal;
    std::vector<ColorStop> stops;

    bool operator==(const Linear&) const = default;
  };
  // From a point to a circle around it. The centre is given in fractions of the rectangle's width
  // and height, the radius in fractions of its smaller side.
  struct Radial {
    std::vector<ColorStop> stops;
    double center_x = 0.0;
    double center_y = 0.0;
    double radius = 0.0;

    bool operator==(const Radial&) const = default;
  };

  Gradient(Linear linear) : shape(std::move(linear)) {}  // NOLINT: implicit on purpose
  Gradient(Radial radial) : shape(std::move(radial)) {}  // NOLINT: implicit on purpose

  // Sets the context's source to this gradient laid over the rectangle; does not fill.
  void apply(cairo_t* cr, double x, double y, double width, double height) const;

  bool operator==(const Gradient&) const = default;

  std::variant<Linear, Radial> shape;
};

// What is painted behind a block or the bar: nothing, a solid colour or a gradient.
// Default-constructed it is None.
class Background {
 public:
  Background() = default;

  static Background none() { return Background(); }
  static Background solid(Color color) { return Background(Fill(color)); }
  static Background gradient(Gradient gradient) { return Background(Fill(std::move(gradient))); }

  bool is_none() const { return std::holds_alternative<std::monostate>(fill_); }
  // The colour of a solid background, else null.
  const Color* solid_color() const { return std::get_if<Color>(&fill_); }
  // The gradient of a gradient background, else null.
  const Gradient* gradient_fill() const { return std::get_if<Gradient>(&fill_); }

  // Sets the context's source for a later fill of the rectangle; does not fill. None leaves the
  // source as it was, so the caller must not fill after it.
  void apply(cairo_t* cr, double x, double y, double width, double height) const;

  bool operator==(const Background&) const = default;

 private:
  using Fill = std::variant<std::monostate, Color, Gradient>;
  explicit Background(Fill fill) : fill_(std::move(fill)) {}

  Fill fill_;
};

}  // namespace vindle::render
