#include "bars/bar_set.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "x11/connection.hpp"

namespace vindle::bars {
namespace {

// The last block of `module` in a frame's regions, or null.
const BlockOwner* last_block_of(const std::vector<BlockOwner>& blocks, std::string_view module) {
  const auto it = std::find_if(blocks.rbegin(), blocks.rend(),
                               [&](const BlockOwner& b) { return b.module_name == module; });
  return it == blocks.rend() ? nullptr : &*it;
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
  std::erase_if(drawn_.held, [&](const auto& entry) { return !surfaces_.contains(entry.first); });
  backgrounds_.keep_sizes([&](Size size) { return surfaces_.contains(size); });
  // A frame goes out as one PutImage: were the socket unable to take it whole, sending it would
  // wait in poll() for the server to read the first part, one wake-up more for every frame.
  connection.reserve_send_buffer(largest_frame);
}

render::RenderSurface& BarSet::surface_for(Size size) {
  auto it = surfaces_.find(size);
  if (it == surfaces_.end()) {
    drawn_.held.erase(size);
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
  drawn_.outputs.reset();
  draw_plan(connection, std::move(plan), style, first_bar_hook);
}

void BarSet::draw(const x11::Connection& connection, const modules::ModuleRegistry& registry,
                  const FrameStyle& style, FirstBarHook* first_bar_hook) {
  // The memory and battery modules ask for a frame on every tick although their text rarely
  // changes. Their outputs are compared with those of the frame in the windows where they lie.
  auto outputs =
      outputs_if_changed(registry, drawn_.plan && drawn_.outputs ? &*drawn_.outputs : nullptr);
  if (outputs) {
    drawn_.outputs.reset();
    draw_plan(connection, plan_frame(*outputs), style, first_bar_hook);
    drawn_.outputs = std::move(outputs);
  } else if ((tray_changed_ || windows_behind()) && drawn_.plan) {
    // The same blocks: only what the tray draws changed, or a bar lost its pixels.
    auto outputs_drawn = std::exchange(drawn_.outputs, std::nullopt);
    draw_plan(connection, *drawn_.plan, style, first_bar_hook);
    drawn_.outputs = std::move(outputs_drawn);
  } else {
    log_frame_drawn();
  }
}

void BarSet::log_frame_drawn() const {
  spdlog::debug("Drew bar with {} blocks to {} monitors", drawn_.block_count,
                windows_->all().size());
}

const FrameStyle& BarSet::style_for(const config::BarConfig& config) {
  if (style_background_ != config.background) {
    style_.background = config_to_background(config.background);
    style_background_ = config.background;
  }
  style_.height = config.height;
  style_.padding = render::Insets{.left = config.padding.left,
                                  .right = config.padding.right,
                                  .top = config.padding.top,
                                  .bottom = config.padding.bottom};
  return style_;
}

void BarSet::draw_plan(const x11::Connection& connection, FramePlan plan, const FrameStyle& style,
                       FirstBarHook* first_bar_hook) {
  // A frame identical to the one in the windows is neither laid out nor sent again. Its hit
  // regions are those of the frame already drawn.
  if (!tray_changed_ && drawn_.plan && same_frame(*drawn_.plan, plan) && !windows_behind()) {
    log_frame_drawn();
    return;
  }
  drawn_.plan.reset();
  // Another background, height or padding changes every column.
  if (drawn_.style != style) {
    drawn_.shown.clear();
    drawn_.held.clear();
    backgrounds_.forget_style();
    drawn_.style = style;
  }

  drawn_.bytes = 0;
  std::size_t blocks_drawn = 0;
  for (std::size_t i = 0; i < windows_->all().size(); ++i) {
    blocks_drawn = draw_window(connection, i, plan, style, first_bar_hook);
  }
  tray_changed_ = false;
  drawn_.block_count = blocks_drawn;
  log_frame_drawn();
  drawn_.plan = std::move(plan);
}

std::size_t BarSet::draw_window(const x11::Connection& connection, std::size_t index,
                                const FramePlan& plan, const FrameStyle& style,
                                FirstBarHook* first_bar_hook) {
  const auto& bar = windows_->all()[index];
  const Size size{bar.width(), style.height};
  const double height = style.height;
  auto& surface = surface_for(size);
  // The system tray takes part in the first bar only: its XEmbed icons are placed over the
  // "tray" block before the blocks are rendered, and its StatusNotifierItem icons are drawn
  // after them.
  const bool first = index == 0;
  FirstBarHook* hook = first ? first_bar_hook : nullptr;
  // Both are forgotten until the bar is drawn: an error on the way leaves them unknown.
  Image shown = std::exchange(drawn_.shown[bar.window()], nullptr);
  Image held = std::exchange(drawn_.held[size], nullptr);
  // A bar's window has the bar's background too. A gradient is an image, needed only where the
  // tray's icons show it: it is made in the first bar's surface.
  if (backgrounds_.give_to(connection, bar, surface, size, style, hook != nullptr)) held = nullptr;
  BarFrame frame{
      std::move(shown), std::move(held), {}, hook != nullptr, {}, static_cast<double>(bar.width())};
  Redraw redraw;
  {
    auto context = surface.context();
    cairo_t* cr = context.get();
    frame.placed = plan.layout.compute(*text_renderer_, cr, style.padding, frame.width, height);
    auto& regions = block_owners_[bar.window()];
    regions = block_owners_for(frame.placed, plan.owners);
    const BlockOwner* tray_block = last_block_of(regions, "tray");
    if (!windows_->drawable(bar.window())) {
      // Not shown by the server yet: drawn whole once it is, and its surface left as it was. The
      // tray's icons still follow their block.
      if (hook != nullptr) hook->place(FirstBarFrame{cr, regions, tray_block, height});
      drawn_.held[size] = std::move(frame.held);
      return frame.placed.size();
    }
    if (hook != nullptr && tray_changed_ && tray_block != nullptr) {
      frame.repaint.push_back(static_cast<std::size_t>(tray_block - regions.data()));
    }
    redraw = plan_redraw(std::move(frame), [&](const render::PositionedBlock& block) {
      return block.columns(cr, *text_renderer_);
    });

    const FirstBarFrame tray_frame{cr, regions, tray_block, height};
    if (hook != nullptr) hook->place(tray_frame);
    if (redraw.paint != Redraw::Paint::Nothing) {
      if (redraw.paint == Redraw::Paint::Columns) clip_to(cr, redraw.runs, height);
      backgrounds_.paint(cr, size, style);
      for (const std::size_t j : redraw.render) redraw.image->placed[j].render(cr, *text_renderer_);
      if (first)
        sni_positions_ = hook != nullptr ? hook->paint(tray_frame) : decltype(sni_positions_){};
    } else if (first && hook == nullptr) {
      sni_positions_.clear();
    }
  }
  // The drawing context is gone: the surface's pixels can be read.
  if (redraw.send_whole) {
    drawn_.sent_whole[bar.window()] = surface.copy_to_window(connection, bar.window(), bar.gc());
    drawn_.bytes += std::size_t{4} * size.first * size.second;
  } else if (!redraw.runs.empty()) {
    drawn_.bytes += surface.copy_columns_to_window(connection, bar.window(), bar.gc(), redraw.runs);
  }
  const std::size_t blocks = redraw.image->placed.size();
  drawn_.held[size] = redraw.image;
  drawn_.shown[bar.window()] = std::move(redraw.image);
  return blocks;
}

bool BarSet::exposed(xcb_window_t window, std::uint32_t sequence) {
  if (!is_bar_window(window)) return false;
  windows_->exposed(window);
  const auto sent = drawn_.sent_whole.find(window);
  // Sequence numbers wrap around: the difference tells which came first.
  if (sent != drawn_.sent_whole.end() && static_cast<std::int32_t>(sequence - sent->second) < 0) {
    return false;
  }
  drawn_.shown.erase(window);
  return true;
}

bool BarSet::windows_behind() const {
  return std::any_of(windows_->all().begin(), windows_->all().end(), [&](const auto& bar) {
    const auto shown = drawn_.shown.find(bar.window());
    return windows_->drawable(bar.window()) &&
           (shown == drawn_.shown.end() || shown->second == nullptr);
  });
}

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
  std::erase_if(drawn_.shown, [&](const auto& entry) { return !is_bar_window(entry.first); });
  std::erase_if(drawn_.sent_whole, [&](const auto& entry) { return !is_bar_window(entry.first); });
  backgrounds_.keep_windows([&](xcb_window_t window) { return is_bar_window(window); });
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

bool BarSet::correct_placement(const x11::Connection& connection, bool visible) {
  if (!windows_->correct(connection, visible)) return false;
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

}  // namespace vindle::bars
