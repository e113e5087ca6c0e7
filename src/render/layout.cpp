#include "render/layout.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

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

namespace {

// One block's place while a frame is laid out: its rectangle (without the margins) as the group
// places it, and its outer extent (margins included), which a cut shortens.
struct Slot {
  double x = 0.0;
  double width = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool keep_whole = false;  // never cut
  bool cut = false;
};

Slot slot_at(const Block& block, double x, double width) {
  const auto& margin = block.style.margin;
  return {x, width, x - margin.left, x + width + margin.right, block.style.keep_whole};
}

// The places of a group's blocks from `cursor` rightwards.
std::vector<Slot> slots_from(const std::vector<Block>& group, const std::vector<double>& widths,
                             double cursor) {
  std::vector<Slot> slots;
  slots.reserve(group.size());
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto& margin = group[i].style.margin;
    slots.push_back(
        slot_at(group[i], cursor + margin.left, widths[i] - margin.left - margin.right));
    cursor += widths[i];
  }
  return slots;
}

// The places of a group's blocks up to `edge`, from its last block leftwards.
std::vector<Slot> slots_up_to(const std::vector<Block>& group, const std::vector<double>& widths,
                              double edge) {
  std::vector<Slot> slots(group.size());
  for (std::size_t i = group.size(); i-- > 0;) {
    const auto& margin = group[i].style.margin;
    const double w = widths[i] - margin.left - margin.right;
    const double x = edge - margin.right - w;
    slots[i] = slot_at(group[i], x, w);
    edge = x - margin.left;
  }
  return slots;
}

// Where the blocks of a group that take room start and end; nothing when none does.
std::optional<std::pair<double, double>> extent(const std::vector<Slot>& slots) {
  std::optional<std::pair<double, double>> found;
  for (const auto& slot : slots) {
    if (slot.end <= slot.start) continue;
    if (!found) found.emplace(slot.start, slot.end);
    found->first = std::min(found->first, slot.start);
    found->second = std::max(found->second, slot.end);
  }
  return found;
}

// Cuts the blocks that would reach past `limit`; a block wholly past it keeps no room.
void cut_ends_at(std::vector<Slot>& slots, double limit) {
  for (auto& slot : slots) {
    if (slot.keep_whole || slot.end <= slot.start || slot.end <= limit) continue;
    slot.end = std::max(slot.start, limit);
    slot.cut = true;
  }
}

// Cuts the blocks that would reach before `limit`.
void cut_starts_at(std::vector<Slot>& slots, double limit) {
  for (auto& slot : slots) {
    if (slot.keep_whole || slot.end <= slot.start || slot.start >= limit) continue;
    slot.start = std::min(slot.end, limit);
    slot.cut = true;
  }
}

// Parts two neighbouring groups at `split`: the one before ends there, the one after starts
// there. A block kept whole may still reach across: the other group then yields to it too.
void part(std::vector<Slot>& before, std::vector<Slot>& after, double split) {
  cut_ends_at(before, split);
  cut_starts_at(after, split);
  if (const auto e = extent(after)) cut_ends_at(before, e->first);
  if (const auto e = extent(before)) cut_starts_at(after, e->second);
}

// Where two neighbouring groups part, the one before growing from `before_anchor` rightwards to
// `before_end`, the one after from `after_anchor` leftwards to `after_start`: a group that
// reaches into the other is cut where the other begins; when both do, they meet halfway between
// their anchors. Groups that do not meet are not cut.
double parting(double before_end, double after_start, double before_anchor, double after_anchor) {
  return std::min(before_end, std::max((before_anchor + after_anchor) / 2.0, after_start));
}

}  // namespace

std::vector<PositionedBlock> Layout::compute(const TextMeasurer& text, cairo_t* cr,
                                             const Insets& padding, double width,
                                             double height) const {
  const double y = padding.top;
  const double block_height = height - padding.top - padding.bottom;
  const auto measure = [&](const std::vector<Block>& group) {
    std::vector<double> widths;
    widths.reserve(group.size());
    for (const auto& block : group) {
      widths.push_back(measured_width(
          block.style, text.measure_with_size(cr, block.text, block.style.font_size).width));
    }
    return widths;
  };

  // The places the groups have: the left group from the left padding on, the centre group
  // centred between the paddings (not limited: one wider than the bar starts left of it), the
  // right group up to the right padding.
  auto left_slots = slots_from(left, measure(left), padding.left);
  const auto center_widths = measure(center);
  double total = 0.0;
  for (double w : center_widths) total += w;
  const double available = width - padding.left - padding.right;
  auto center_slots = slots_from(center, center_widths, padding.left + (available - total) / 2.0);
  auto right_slots = slots_up_to(right, measure(right), width - padding.right);

  // Groups keep their places and never overlap: a block is cut where it would reach into
  // another group or out of the bar, never moved (docs/configuration.md tells the rule). The
  // left group ends where the centre group starts; the centre group (else the left one) and the
  // right group part where one reaches into the other, or halfway when both do. A block kept
  // whole (the tray's) is not cut: the groups beside it end where it does.
  for (auto* group : {&left_slots, &center_slots, &right_slots}) {
    cut_starts_at(*group, 0.0);
    cut_ends_at(*group, width);
  }
  if (const auto c = extent(center_slots)) part(left_slots, center_slots, c->first);
  // The right group and the group to its left: the centre group, else the left group.
  const bool centred = extent(center_slots).has_value();
  auto& before = centred ? center_slots : left_slots;
  const double before_anchor = centred ? padding.left + available / 2.0 : padding.left;
  if (const auto b = extent(before), r = extent(right_slots); b && r) {
    part(before, right_slots, parting(b->second, r->first, before_anchor, width - padding.right));
  }
  // A block of the right group kept whole may reach past the centre group.
  if (const auto r = extent(right_slots)) cut_ends_at(left_slots, r->first);

  std::vector<PositionedBlock> placed;
  placed.reserve(left.size() + center.size() + right.size());
  const auto place = [&](const Block& block, const Slot& slot) {
    if (!slot.cut) {
      placed.push_back(PositionedBlock{block, slot.x, y, slot.width, block_height});
      return;
    }
    // A cut block may be left narrower than its margins.
    const double x = slot.start + block.style.margin.left;
    const double w = std::max(0.0, slot.end - block.style.margin.right - x);
    placed.push_back(PositionedBlock{block, x, y, w, block_height, true});
  };
  for (std::size_t i = 0; i < left.size(); ++i) place(left[i], left_slots[i]);
  for (std::size_t i = 0; i < center.size(); ++i) place(center[i], center_slots[i]);
  for (std::size_t i = right.size(); i-- > 0;) place(right[i], right_slots[i]);
  return placed;
}

namespace {

// The widest the text of a block may be drawn; a cut block's is clipped to its rectangle as well.
double text_room(const PositionedBlock& placed) {
  return placed.width - placed.block.style.padding.left - placed.block.style.padding.right;
}

}  // namespace

std::pair<double, double> PositionedBlock::columns(cairo_t* cr, const TextRenderer& text) const {
  double first = std::floor(x);
  double end = std::ceil(x + width);
  if (!cut) {
    const auto ink = text.ink_columns(cr, block.text, x + block.style.padding.left,
                                      text_room(*this), block.style.font_size);
    if (ink.second > ink.first) {
      first = std::min(first, ink.first);
      end = std::max(end, ink.second);
    }
  }
  return {first, end};
}

void PositionedBlock::render(cairo_t* cr, const TextRenderer& text) const {
  if (cut && width <= 0.0) return;  // cut away whole: nothing of it shows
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
  double max_width = text_room(*this);
  if (cut) {
    // A cut block keeps its text inside it, however narrow it was left.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    max_width = std::max(max_width, 0.0);
  }
  text.render_ellipsized_with_size(cr, block.text, style.foreground, x + style.padding.left,
                                   y + (height - size.height) / 2.0, max_width, style.font_size);
  if (cut) cairo_restore(cr);
  if (auto status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    spdlog::debug("Cairo error while drawing a block: {}", cairo_status_to_string(status));
  }
}

}  // namespace vindle::render
