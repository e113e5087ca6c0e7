/*
 * Turns gradients and backgrounds into the source of a cairo context, leaving the fill to the
 * caller. Background::apply sets a solid colour itself and passes a gradient on to
 * Gradient::apply, which scales the stored fractions to the rectangle, adds the colour stops and
 * installs the pattern only if it is valid.
 */
#include "render/gradient.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "render/cairo.hpp"

namespace vindle::render {

namespace {

struct Geometry {
  double x, y, width, height;
};

// The axis starts at the top-left corner: for a 200x30 rectangle at (10, 0) it ends at (210, 0),
// (10, 30) or (210, 30).
CairoPattern make_pattern(const Gradient::Linear& linear, const Geometry& g) {
  double x1 = g.x;
  double y1 = g.y;
  switch (linear.direction) {
    case LinearDirection::Horizontal:
      x1 += g.width;
      break;
    case LinearDirection::Vertical:
      y1 += g.height;
      break;
    case LinearDirection::Diagonal:
      x1 += g.width;
      y1 += g.height;
      break;
  }
  return CairoPattern(cairo_pattern_create_linear(g.x, g.y, x1, y1));
}

// Both circles share the centre and the inner radius is 0, so offset 0 is the centre point. With
// centre 0.5, 0.5 and radius 0.5, a 200x30 rectangle at the origin gets centre (100, 15) and outer
// radius 15.
CairoPattern make_pattern(const Gradient::Radial& radial, const Geometry& g) {
  const double cx = g.x + radial.center_x * g.width;
  const double cy = g.y + radial.center_y * g.height;
  const double outer = radial.radius * std::min(g.width, g.height);
  return CairoPattern(cairo_pattern_create_radial(cx, cy, 0.0, cx, cy, outer));
}

}  // namespace

void Gradient::apply(cairo_t* cr, double x, double y, double width, double height) const {
  const Geometry geometry{x, y, width, height};
  CairoPattern pattern =
      std::visit([&](const auto& s) { return make_pattern(s, geometry); }, shape);
  // The explicit reference return type avoids copying the stops out of shape.
  const auto& stops = std::visit(
      [](const auto& s) -> const auto& { return s.stops; }, shape);
  for (const auto& stop : stops) {
    cairo_pattern_add_color_stop_rgba(pattern.get(), stop.offset, stop.color.r, stop.color.g,
                                      stop.color.b, stop.color.a);
  }
  // A pattern in an error state would put the context into one as well, and with it every later
  // drawing of the frame: leave the source as it was instead.
  if (auto status = cairo_pattern_status(pattern.get()); status != CAIRO_STATUS_SUCCESS) {
    spdlog::warn("Failed to create gradient pattern: {}", cairo_status_to_string(status));
    return;
  }
  // The context takes its own reference, so the pattern outlives the local handle.
  cairo_set_source(cr, pattern.get());
  if (auto status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    spdlog::debug("Cairo context error after setting a gradient: {}",
                  cairo_status_to_string(status));
  }
}

void Background::apply(cairo_t* cr, double x, double y, double width, double height) const {
  if (const auto* color = solid_color()) {
    cairo_set_source_rgba(cr, color->r, color->g, color->b, color->a);
  } else if (const auto* gradient = gradient_fill()) {
    gradient->apply(cr, x, y, width, height);
  }
}

}  // namespace vindle::render
