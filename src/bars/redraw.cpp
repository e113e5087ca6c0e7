#include "bars/redraw.hpp"

#include <algorithm>
#include <cmath>

namespace vindle::bars {
namespace {

// Whether a block that takes `columns` reaches into any of `runs`.
bool touches(const Span& columns, const std::vector<render::Columns>& runs) {
  return std::any_of(runs.begin(), runs.end(), [&](const render::Columns& run) {
    return columns.first < run.end && columns.second > run.first;
  });
}

// Whether every block of `placed` takes the rectangle it takes in `shown`, cut the same way.
bool keeps_places(const BarImage& shown, const std::vector<render::PositionedBlock>& placed) {
  return std::equal(placed.begin(), placed.end(), shown.placed.begin(), shown.placed.end(),
                    [](const auto& a, const auto& b) { return a.same_place(b); });
}

}  // namespace

std::vector<render::Columns> merged_columns(std::vector<Span> spans, double width) {
  for (auto& [first, end] : spans) {
    first = std::clamp(std::floor(first), 0.0, width);
    end = std::clamp(std::ceil(end), 0.0, width);
  }
  std::erase_if(spans, [](const Span& span) { return span.second <= span.first; });
  std::sort(spans.begin(), spans.end());
  std::vector<render::Columns> runs;
  for (const auto& [first, end] : spans) {
    if (!runs.empty() && first <= runs.back().end + kJoinedGap) {
      runs.back().end = std::max(runs.back().end, static_cast<std::uint16_t>(end));
    } else {
      runs.push_back({static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(end)});
    }
  }
  return runs;
}

Redraw plan_redraw(BarFrame frame, const InkColumns& ink) {
  const BarImage* shown = frame.shown.get();
  auto image = std::make_shared<BarImage>();
  image->hooked = frame.hooked;
  image->placed = std::move(frame.placed);
  const auto& placed = image->placed;

  // Only a window that shows every block where the new frame puts it can be sent some columns.
  const bool kept_places =
      shown != nullptr && shown->hooked == frame.hooked && keeps_places(*shown, placed);
  const auto repainted = [&](std::size_t j) {
    return std::find(frame.repaint.begin(), frame.repaint.end(), j) != frame.repaint.end();
  };
  // Each block's columns: a block the window shows as it is took the ones it took then. A
  // changed one's old and new columns are drawn again.
  std::vector<Span> changed;
  image->columns.reserve(placed.size());
  for (std::size_t j = 0; j < placed.size(); ++j) {
    if (kept_places && shown->placed[j].block == placed[j].block) {
      image->columns.push_back(shown->columns[j]);
      if (repainted(j)) changed.push_back(image->columns.back());
      continue;
    }
    image->columns.push_back(ink(placed[j]));
    if (kept_places) {
      changed.push_back(shown->columns[j]);
      changed.push_back(image->columns.back());
    }
  }

  Redraw redraw;
  redraw.send_whole = !kept_places;
  if (kept_places) redraw.runs = merged_columns(std::move(changed), frame.width);
  // The surface is painted again where it differs from the new frame: only the changed columns
  // when it holds what the window shows, nothing when it holds the new frame already (drawn for
  // a bar of the same size; the tray draws only on its own bar), else all of it.
  const BarImage* held = frame.held.get();
  const bool holds_shown =
      kept_places && held != nullptr && (held == shown || held->same_pixels(*shown));
  const bool holds_new = held != nullptr && !image->hooked && held->same_pixels(*image);
  if (holds_new || (holds_shown && redraw.runs.empty())) {
    redraw.paint = Redraw::Paint::Nothing;
  } else if (holds_shown) {
    redraw.paint = Redraw::Paint::Columns;
    for (std::size_t j = 0; j < placed.size(); ++j) {
      if (touches(image->columns[j], redraw.runs)) redraw.render.push_back(j);
    }
  } else {
    redraw.paint = Redraw::Paint::Whole;
    for (std::size_t j = 0; j < placed.size(); ++j) redraw.render.push_back(j);
  }
  redraw.image = std::move(image);
  return redraw;
}

}  // namespace vindle::bars
