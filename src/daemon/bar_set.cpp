#include "daemon/bar_set.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "x11/connection.hpp"

namespace vindle::daemon {
namespace {

void check_cairo(cairo_t* cr) {
  const auto status = cairo_status(cr);
  if (status != CAIRO_STATUS_SUCCESS) throw Error(cairo_status_to_string(status));
}

// The last block of `module` in a frame's regions, or null.
const BlockOwner* last_block_of(const std::vector<BlockOwner>& blocks, std::string_view module) {
  const auto it = std::find_if(blocks.rbegin(), blocks.rend(),
                               [&](const BlockOwner& b) { return b.module_name == module; });
  return it == blocks.rend() ? nullptr : &*it;
}

// Columns of a bar this far apart or closer go out as one run: a PutImage of its own would cost
// more than the few columns between them.
constexpr double kJoinedGap = 8.0;

// The runs of whole columns within a bar `width` wide that cover `spans`, in order.
std::vector<render::Columns> merged_columns(std::vector<std::pair<double, double>> spans,
                                            double width) {
  for (auto& [first, end] : spans) {
    first = std::clamp(std::floor(first), 0.0, width);
    end = std::clamp(std::ceil(end), 0.0, width);
  }
  std::erase_if(spans, [](const auto& span) { return span.second <= span.first; });
  std::sort(spans.begin(), spans.end());
  std::vector<render::Columns> runs;
  double first = 0.0;
  double end = -1.0;
  const auto flush = [&] {
    if (end > first) {
      runs.push_back({static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(end)});
    }
  };
  for (const auto& span : spans) {
    if (end >= 0.0 && span.first <= end + kJoinedGap) {
      end = std::max(end, span.second);
      continue;
    }
    flush();
    first = span.first;
    end = span.second;
  }
  flush();
  return runs;
}

// Whether a block that takes `columns` reaches into any of `runs`.
bool touches(const std::pair<double, double>& columns, const std::vector<render::Columns>& runs) {
  return std::any_of(runs.begin(), runs.end(), [&](const render::Columns& run) {
    return columns.first < run.end && columns.second > run.first;
  });
}

// Limits the drawing to `runs`, from the top of the bar to its bottom.
void clip_to(cairo_t* cr, const std::vector<render::Columns>& runs, double height) {
  cairo_new_path(cr);
  for (const auto& run : runs) cairo_rectangle(cr, run.first, 0, run.end - run.first, height);
  cairo_clip(cr);
}

}  // namespace

BarSet::BarSet(const x11::Connection& connection, const std::vector<x11::MonitorInfo>& monitors,
               std::uint16_t height, double opacity, const std::vector<std::string>& fonts)
    : windows_(std::in_place, connection, monitors, height, opacity) {
  keep_surfaces_for_bars(connection, height, "Failed to create render surface");
  text_renderer_.emplace(fonts);
}

BarSet::~BarSet() {
  // The windows go first (they only log), then what draws them.
  windows_.reset();
  surfaces_.clear();
  text_renderer_.reset();
}

void BarSet::keep_surfaces_for_bars(const x11::Connection& connection, std::uint16_t height,
                                    std::string_view context) {
  std::map<Size, render::RenderSurface> kept;
  std::size_t largest_frame = 0;
  for (const auto& bar : windows_->all()) {
    const Size size{bar.width(), height};
    largest_frame = std::max<std::size_t>(largest_frame, std::size_t{4} * size.first * height);
    if (kept.contains(size)) continue;
    if (auto old = surfaces_.find(size); old != surfaces_.end()) {
      kept.emplace(size, std::move(old->second));
    } else {
      kept.emplace(size, with_context(context, [&] {
                     return render::RenderSurface(size.first, size.second);
                   }));
    }
  }
  surfaces_ = std::move(kept);
  std::erase_if(held_, [&](const auto& entry) { return !surfaces_.contains(entry.first); });
  std::erase_if(gradients_, [&](const auto& entry) { return !surfaces_.contains(entry.first); });
  // A frame goes out as one PutImage: were the socket unable to take it whole, sending it would
  // wait in poll() for the server to read the first part, one wake-up more for every frame.
  connection.reserve_send_buffer(largest_frame);
}

render::RenderSurface& BarSet::surface_for(Size size) {
  auto it = surfaces_.find(size);
  if (it == surfaces_.end()) {
    held_.erase(size);
    it = surfaces_
             .emplace(size,
                      with_context("Failed to resize render surface",
                                   [&] { return render::RenderSurface(size.first, size.second); }))
             .first;
  }
  return it->second;
}

void BarSet::draw(const x11::Connection& connection, FramePlan plan, const FrameStyle& style,
                  FirstBarHook* first_bar_hook) {
  // The windows are to hold a frame whose outputs are not known.
  drawn_outputs_.reset();
  draw_plan(connection, std::move(plan), style, first_bar_hook);
}

void BarSet::draw(const x11::Connection& connection, const modules::ModuleRegistry& registry,
                  const FrameStyle& style, FirstBarHook* first_bar_hook) {
  // The memory and battery modules ask for a frame on every tick although their text rarely
  // changes. Their outputs are compared with those of the frame in the windows where they lie.
  auto outputs =
      outputs_if_changed(registry, drawn_plan_ && drawn_outputs_ ? &*drawn_outputs_ : nullptr);
  if (!outputs) {
    log_frame_drawn();
    return;
  }
  drawn_outputs_.reset();
  draw_plan(connection, plan_frame(*outputs), style, first_bar_hook);
  drawn_outputs_ = std::move(outputs);
}

void BarSet::log_frame_drawn() const {
  spdlog::debug("Drew bar with {} blocks to {} monitors", last_block_count_,
                windows_->all().size());
}

const FrameStyle& BarSet::style_for(const config::BarConfig& config) {
  if (style_background_ != config.background) {
    style_.background = config_to_background(config.background);
    style_background_ = config.background;
  }
  style_.height = config.height;
  style_.padding = render::Insets{config.padding.left, config.padding.right, config.padding.top,
                                  config.padding.bottom};
  return style_;
}

void BarSet::draw_plan(const x11::Connection& connection, FramePlan plan, const FrameStyle& style,
                       FirstBarHook* first_bar_hook) {
  // A frame identical to the one in the windows is neither laid out nor sent again. Its hit
  // regions are those of the frame already drawn.
  if (drawn_plan_ && same_frame(*drawn_plan_, plan)) {
    log_frame_drawn();
    return;
  }
  drawn_plan_.reset();
  // Another background, height or padding changes every column.
  if (drawn_style_ != style) {
    shown_.clear();
    held_.clear();
    gradients_.clear();
    drawn_style_ = style;
  }

  last_frame_bytes_ = 0;
  std::size_t blocks_drawn = 0;
  for (std::size_t i = 0; i < windows_->all().size(); ++i) {
    blocks_drawn = draw_bar(connection, i, plan, style, first_bar_hook);
  }
  last_block_count_ = blocks_drawn;
  log_frame_drawn();
  drawn_plan_ = std::move(plan);
}

std::size_t BarSet::draw_bar(const x11::Connection& connection, std::size_t index,
                             const FramePlan& plan, const FrameStyle& style,
                             FirstBarHook* first_bar_hook) {
  const auto& bar = windows_->all()[index];
  const Size size{bar.width(), style.height};
  const double width = bar.width();
  const double height = style.height;
  auto& surface = surface_for(size);
  // Forgotten until the bar is drawn: an error on the way leaves both unknown.
  const Image shown = std::exchange(shown_[bar.window()], nullptr);
  const Image held = std::exchange(held_[size], nullptr);
  // The system tray takes part in the first bar only: its XEmbed icons are placed over the
  // "tray" block before the blocks are rendered, and its StatusNotifierItem icons are drawn
  // after them.
  const bool first = index == 0;
  FirstBarHook* hook = first ? first_bar_hook : nullptr;

  auto image = std::make_shared<BarImage>();
  image->hooked = hook != nullptr;
  // Whether the window shows every block where the new frame puts it: then only the columns
  // of the blocks that changed are sent, else the whole frame.
  bool kept_places = false;
  std::vector<render::Columns> dirty;
  {
    auto context = surface.context();
    cairo_t* cr = context.get();
    auto placed = plan.layout.compute(*text_renderer_, cr, style.padding, width, height);
    auto& regions = block_owners_[bar.window()];
    regions = block_owners_for(placed, plan.owners);
    const FirstBarFrame frame{cr, regions, last_block_of(regions, "tray"), height};

    kept_places =
        shown != nullptr && shown->hooked == image->hooked &&
        std::equal(placed.begin(), placed.end(), shown->placed.begin(), shown->placed.end(),
                   [](const auto& a, const auto& b) { return a.same_place(b); });
    // Each block's columns: a block the window shows as it is took the ones it took then. A
    // changed one's old and new columns are drawn again.
    std::vector<std::pair<double, double>> changed;
    image->columns.reserve(placed.size());
    for (std::size_t j = 0; j < placed.size(); ++j) {
      if (kept_places && shown->placed[j].block == placed[j].block) {
        image->columns.push_back(shown->columns[j]);
        continue;
      }
      image->columns.push_back(placed[j].columns(cr, *text_renderer_));
      if (kept_places) {
        changed.push_back(shown->columns[j]);
        changed.push_back(image->columns.back());
      }
    }
    image->placed = std::move(placed);
    dirty = merged_columns(std::move(changed), width);

    // The surface is drawn again where it differs from the new frame: only the changed columns
    // when it holds what the window shows, nothing when it holds the new frame already (drawn
    // for a bar of the same size), else all of it.
    const bool only_changed =
        kept_places && held != nullptr && (held == shown || held->same_pixels(*shown));
    const bool holds_new = held != nullptr && !image->hooked && held->same_pixels(*image);
    if (hook != nullptr) hook->place(frame);
    if (!holds_new && !(only_changed && dirty.empty())) {
      if (only_changed) clip_to(cr, dirty, height);
      paint_background(cr, size, style);
      for (std::size_t j = 0; j < image->placed.size(); ++j) {
        if (!only_changed || touches(image->columns[j], dirty)) {
          image->placed[j].render(cr, *text_renderer_);
        }
      }
      if (first) {
        sni_positions_.clear();
        if (hook != nullptr) sni_positions_ = hook->paint(frame);
      }
    } else if (first && hook == nullptr) {
      sni_positions_.clear();
    }
  }
  // The drawing context is gone: the surface's pixels can be read.
  if (!kept_places) {
    surface.copy_to_window(connection, bar.window(), bar.gc());
    last_frame_bytes_ += std::size_t{4} * size.first * size.second;
  } else if (!dirty.empty()) {
    last_frame_bytes_ += surface.copy_columns_to_window(connection, bar.window(), bar.gc(), dirty);
  }
  const std::size_t blocks = image->placed.size();
  held_[size] = image;
  shown_[bar.window()] = std::move(image);
  return blocks;
}

void BarSet::paint_background(cairo_t* cr, Size size, const FrameStyle& style) {
  const auto paint = [&](cairo_t* target) {
    cairo_set_operator(target, CAIRO_OPERATOR_CLEAR);
    cairo_paint(target);
    check_cairo(target);
    cairo_set_operator(target, CAIRO_OPERATOR_OVER);
    style.background.apply(target, 0, 0, size.first, size.second);
    cairo_rectangle(target, 0, 0, size.first, size.second);
    cairo_fill(target);
    check_cairo(target);
  };
  if (style.background.gradient_fill() == nullptr) {
    paint(cr);
    return;
  }
  auto it = gradients_.find(size);
  if (it == gradients_.end()) {
    render::RenderSurface gradient = with_context("Failed to resize render surface", [&] {
      return render::RenderSurface(size.first, size.second);
    });
    paint(gradient.context().get());
    it = gradients_.emplace(size, std::move(gradient)).first;
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, it->second.surface(), 0, 0);
  cairo_paint(cr);
  check_cairo(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

void BarSet::map_all(const x11::Connection& connection) const { windows_->map_all(connection); }

void BarSet::unmap_all(const x11::Connection& connection) const { windows_->unmap_all(connection); }

void BarSet::set_height(const x11::Connection& connection, std::uint16_t height) {
  // The surfaces first: when one cannot be made, no window has been touched yet.
  keep_surfaces_for_bars(connection, height, "Failed to create new render surface");
  windows_->set_height(connection, height);
  invalidate();
}

void BarSet::set_fonts(const std::vector<std::string>& fonts) {
  text_renderer_.emplace(fonts);
  invalidate();
}

void BarSet::follow_monitors(const x11::Connection& connection,
                             const std::vector<x11::MonitorInfo>& monitors, std::uint16_t height,
                             double opacity, bool visible) {
  if (!windows_->follow_monitors(connection, monitors, height, opacity, visible)) return;
  // The hit regions of the bars let go go with them: new windows get new ids.
  std::erase_if(block_owners_, [&](const auto& entry) { return !is_bar_window(entry.first); });
  std::erase_if(shown_, [&](const auto& entry) { return !is_bar_window(entry.first); });
  windows_changed(connection);
}

bool BarSet::reparented(const x11::Connection& connection, xcb_window_t window, xcb_window_t parent,
                        bool visible) {
  if (!windows_->reparented(connection, window, parent, visible)) return false;
  windows_changed(connection);
  return true;
}

bool BarSet::place_overdue(const x11::Connection& connection, bool visible,
                           BarWindows::Clock::time_point now) {
  if (!windows_->place_overdue(connection, visible, now)) return false;
  windows_changed(connection);
  return true;
}

void BarSet::windows_changed(const x11::Connection& connection) {
  // Moved, resized and new windows need a whole frame, even one equal to the last.
  invalidate();
  if (!windows_->all().empty()) {
    keep_surfaces_for_bars(connection, windows_->height(), "Failed to create new render surface");
  }
}

}  // namespace vindle::daemon
