#include "render/layout.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <numbers>

namespace vindle::render {

namespace {

// The block's width with its margins, from its text width, limited by min_width and then by
// max_width (so max_width wins over a larger min_width).
double measured_width(const BlockStyle& style, double text_width) {
  double width = style.margin.left + style.margin.right + text_width + style.padding.left +
                 style.padding.right;
  if (style.min_width && *style.min_width > width) width = *style.min_width;
  if (style.max_width && *style.max_width < width) width = *style.max_width;
  return width;
}

void add_rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double radius) {
  const double r = std::min({radius, w / 2.0, h / 2.0});
  constexpr double pi = std::numbers::pi;
  cairo_new_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2.0, 0.0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0.0, pi / 2.0);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2.0, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3.0 * pi / 2.0);
  cairo_close_path(cr);
}

void stroke_line(cairo_t* cr, const LineStyle& line, double x, double y, double w) {
  cairo_set_source_rgba(cr, line.color.r, line.color.g, line.color.b, line.color.a);
  cairo_set_line_width(cr, line.width);
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + w, y);
  cairo_stroke(cr);
}

}  // namespace

std::vector<PositionedBlock> Layout::compute(const TextMeasurer& text, cairo_t* cr,
                                             const Insets& padding, double width,
                                             double height) const {
  const double y = padding.top;
  const double block_height = height - padding.top - padding.bottom;
  auto measure = [&](const Block& block) {
    return measured_width(block.style,
                          text.measure_with_size(cr, block.text, block.style.font_size).width);
  };

  std::vector<PositionedBlock> placed;
  placed.reserve(left.size() + center.size() + right.size());
  // Places a group from `cursor` rightwards.
  auto place_from = [&](const std::vector<Block>& group, const std::vector<double>& widths,
                        double cursor) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      const auto& margin = group[i].style.margin;
      placed.push_back(PositionedBlock{group[i], cursor + margin.left, y,
                                       widths[i] - margin.left - margin.right, block_height});
      cursor += widths[i];
    }
  };

  std::vector<double> widths;
  widths.reserve(std::max({left.size(), center.size(), right.size()}));
  for (const auto& block : left) widths.push_back(measure(block));
  place_from(left, widths, padding.left);

  widths.clear();
  double total = 0.0;
  for (const auto& block : center) total += widths.emplace_back(measure(block));
  // Not limited: a centre group wider than the bar spills over both ends.
  const double available = width - padding.left - padding.right;
  place_from(center, widths, padding.left + (available - total) / 2.0);

  double edge = width - padding.right;
  for (auto it = right.rbegin(); it != right.rend(); ++it) {
    const auto& margin = it->style.margin;
    const double w = measure(*it) - margin.left - margin.right;
    const double x = edge - margin.right - w;
    placed.push_back(PositionedBlock{*it, x, y, w, block_height});
    edge = x - margin.left;
  }
  return placed;
}

void PositionedBlock::render(cairo_t* cr, const TextRenderer& text) const {
  const auto& style = block.style;
  if (!style.background.is_none()) {
    cairo_save(cr);
    if (style.radius > 0.0) {
      add_rounded_rectangle(cr, x, y, width, height, style.radius);
      cairo_clip(cr);
    }
    style.background.apply(cr, x, y, width, height);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  // Both lines lie inside the rectangle and run over its full width, rounded corners included.
  if (style.overline) stroke_line(cr, *style.overline, x, y + style.overline->width / 2.0, width);
  if (style.underline) {
    stroke_line(cr, *style.underline, x, y + height - style.underline->width / 2.0, width);
  }

  const TextSize size = text.measure_with_size(cr, block.text, style.font_size);
  text.render_ellipsized_with_size(
      cr, block.text, style.foreground, x + style.padding.left, y + (height - size.height) / 2.0,
      width - style.padding.left - style.padding.right, style.font_size);
  if (auto status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    spdlog::debug("Cairo error while drawing a block: {}", cairo_status_to_string(status));
  }
}

}  // namespace vindle::render
