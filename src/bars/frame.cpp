/*
 * Decides whether the modules' outputs call for a new frame, and flattens them into blocks whose
 * owners can be found again after layout. outputs_if_changed compares the registry with the
 * outputs last drawn, plan_frame turns a set of outputs into a layout with a parallel owner list,
 * and block_owners_for joins that list by index with the positioned blocks, so the two orders must
 * agree. Converting the background stands apart from this path. No state is kept here between
 * calls: the caller's `drawn` carries the time stamp from one comparison to the next.
 */
#include "bars/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>

#include "render/color.hpp"
#include "util/error.hpp"

namespace vindle::bars {
namespace {

render::Gradient to_gradient(const config::GradientConfig& g) {
  std::vector<render::ColorStop> stops;
  stops.reserve(g.stops.size());
  for (const auto& stop : g.stops) {
    // Parsing happens while the stops are collected, so one bad colour throws before any gradient
    // is built, and the context names the text at fault.
    const auto color = with_context(fmt::format("Invalid gradient color: {}", stop.color),
                                    [&] { return render::Color::from_hex(stop.color); });
    stops.push_back({color, stop.position});
  }
  if (g.type == config::GradientType::Radial) {
    render::Gradient::Radial radial;
    radial.stops = std::move(stops);
    radial.center_x = g.center ? g.center->first : 0.5;
    radial.center_y = g.center ? g.center->second : 0.5;
    radial.radius = g.radius.value_or(1.0);
    return radial;
  }
  render::Gradient::Linear linear;
  linear.stops = std::move(stops);
  switch (g.direction) {
    case config::GradientDirection::Horizontal:
      linear.direction = render::LinearDirection::Horizontal;
      break;
    case config::GradientDirection::Vertical:
      linear.direction = render::LinearDirection::Vertical;
      break;
    case config::GradientDirection::Diagonal:
      linear.direction = render::LinearDirection::Diagonal;
      break;
  }
  return linear;
}

}  // namespace

render::Background config_to_background(const config::BackgroundConfig& background) {
  if (const auto* text = std::get_if<std::string>(&background)) {
    return render::Background::solid(
        with_context(fmt::format("Invalid background color: {}", *text),
                     [&] { return render::Color::from_hex(*text); }));
  }
  return render::Background::gradient(to_gradient(std::get<config::GradientConfig>(background)));
}

FramePlan plan_frame(const std::vector<modules::NamedOutput>& left,
                     const std::vector<modules::NamedOutput>& center,
                     const std::vector<modules::NamedOutput>& right) {
  FramePlan plan;
  // Pushes each block together with its owner, which keeps both lists in step; a module without
  // blocks adds to neither.
  const auto add_forward = [&](const std::vector<modules::NamedOutput>& group,
                               std::vector<render::Block>& blocks) {
    for (const auto& named : group) {
      for (std::size_t i = 0; i < named.output.blocks.size(); ++i) {
        blocks.push_back(named.output.blocks[i]);
        plan.owners.emplace_back(named.name, i);
      }
    }
  };
  add_forward(left, plan.layout.left);
  add_forward(center, plan.layout.center);
  for (const auto& named : right) {
    plan.layout.right.insert(plan.layout.right.end(), named.output.blocks.begin(),
                             named.output.blocks.end());
  }
  // Modules and the blocks within them both run backwards: with A (two blocks) and B (one), the
  // layout holds A0, A1, B0 and the owners B0, A1, A0.
  for (auto it = right.rbegin(); it != right.rend(); ++it) {
    // The test precedes the decrement, so the unsigned index runs from size - 1 down to 0 and an
    // empty output gives no pass.
    for (std::size_t i = it->output.blocks.size(); i-- > 0;) plan.owners.emplace_back(it->name, i);
  }
  return plan;
}

bool same_frame(const FramePlan& a, const FramePlan& b) {
  // Owners count as well: equal blocks that now belong to another module or index would leave hit
  // regions naming the wrong one.
  return a.owners == b.owners && a.layout.left == b.layout.left &&
         a.layout.center == b.layout.center && a.layout.right == b.layout.right;
}

FramePlan plan_frame(const FrameOutputs& outputs) {
  return plan_frame(outputs.left, outputs.center, outputs.right);
}

std::optional<FrameOutputs> outputs_if_changed(const modules::ModuleRegistry& registry,
                                               FrameOutputs* drawn) {
  // Read before the groups are visited, so an output that changes during the visit is newer than
  // this stamp and gets looked at next time.
  const auto now = std::chrono::steady_clock::now();
  const auto since = drawn ? drawn->taken_at : modules::ModuleRegistry::Stamp::min();
  using Group = std::vector<modules::NamedOutput> FrameOutputs::*;
  static constexpr Group kGroups[] = {&FrameOutputs::left, &FrameOutputs::center,
                                      &FrameOutputs::right};
  const std::span<const std::string> names[] = {registry.left(), registry.center(),
                                                registry.right()};
  std::optional<FrameOutputs> changed;  // made at the first difference
  // From the first difference (module `k` of group `g`) on, the outputs are collected; those
  // before it are the drawn ones.
  const auto differs_from = [&](std::size_t g, std::size_t k) {
    changed.emplace();
    if (drawn == nullptr) return;
    for (std::size_t h = 0; h < g; ++h) (*changed).*kGroups[h] = (*drawn).*kGroups[h];
    const auto& old = (*drawn).*kGroups[g];
    ((*changed).*kGroups[g]).assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(k));
  };
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    const std::vector<modules::NamedOutput>* old = drawn ? &((*drawn).*kGroups[g]) : nullptr;
    // Counts the leading modules of this group that match the drawn ones, and so is also the index
    // to compare next.
    std::size_t k = 0;
    registry.visit_changes(
        names[g], since, [&](const std::string& name, bool unchanged, const auto& output) {
          if (!changed) {
            // The name must match at the same position, so a reordered module is a difference.
            // `unchanged` is tested first to spare the call to output().
            if (old && k < old->size() && (*old)[k].name == name &&
                (unchanged || (*old)[k].output == output())) {
              ++k;
              return true;
            }
            // With a, b, c drawn and b changed, k is 1: a is copied from `drawn`, then b and c are
            // taken from the registry.
            differs_from(g, k);
          }
          ((*changed).*kGroups[g]).push_back(modules::NamedOutput{name, output()});
          ++k;
          return true;
        });
    // A drawn group with more modules than now differs too.
    if (!changed && (!old || k != old->size())) differs_from(g, k);
  }
  if (changed) {
    changed->taken_at = now;
  } else {
    // `drawn` cannot be null here: without it, the check after the first group fills `changed`
    // even when that group has no modules.
    drawn->taken_at = now;
  }
  return changed;
}

std::vector<BlockOwner> block_owners_for(
    const std::vector<render::PositionedBlock>& placed,
    const std::vector<std::pair<std::string, std::size_t>>& owners) {
  std::vector<BlockOwner> out;
  const std::size_t n = std::min(placed.size(), owners.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = placed[i];
    out.push_back({.module_name = owners[i].first,
                   .block_index = owners[i].second,
                   .x = p.x,
                   .y = p.y,
                   .width = p.width,
                   .height = p.height});
  }
  return out;
}

}  // namespace vindle::bars
