#include "daemon/bar_set.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "x11/connection.hpp"

namespace vindle::daemon {
namespace {

void check_cairo(cairo_t* cr) {
  const auto status = cairo_status(cr);
  if (status != CAIRO_STATUS_SUCCESS) throw Error(cairo_status_to_string(status));
}

// A new, unmapped bar at the top-left corner of `monitor`.
x11::BarWindow create_bar(const x11::Connection& connection, const x11::MonitorInfo& monitor,
                          std::uint16_t height) {
  spdlog::info("Creating bar for monitor '{}': {}x{} at ({}, {})", capped(monitor.name),
               monitor.width, height, monitor.x, monitor.y);
  return x11::BarWindow::with_geometry(connection, monitor.x, monitor.y, monitor.width, height);
}

// Moves and resizes `bar` onto `monitor` (the height stays the configured one and is not
// compared). Returns whether anything changed.
bool fit_bar_to_monitor(const x11::Connection& connection, x11::BarWindow& bar,
                        const x11::MonitorInfo& monitor, std::uint16_t height) {
  const bool moved = monitor.x != bar.x() || monitor.y != bar.y();
  const bool resized = monitor.width != bar.width();
  if (!moved && !resized) return false;
  spdlog::info("Updating bar for '{}': {}x{} at ({}, {}) -> {}x{} at ({}, {})",
               capped(monitor.name), bar.width(), bar.height(), bar.x(), bar.y(), monitor.width,
               height, monitor.x, monitor.y);
  if (moved) bar.move_to(connection, monitor.x, monitor.y);
  if (resized) {
    bar.resize(connection, monitor.width, height);  // writes the struts for the new geometry
  } else {
    // The struts name the bar's columns and bottom edge: they follow it to its new place.
    x11::BarWindow::set_window_properties(connection, bar.window(), bar.x(), bar.y(), bar.width(),
                                          bar.height());
  }
  return true;
}

// The last block of `module` in a frame's regions, or null.
const BlockOwner* last_block_of(const std::vector<BlockOwner>& blocks, std::string_view module) {
  const auto it = std::find_if(blocks.rbegin(), blocks.rend(),
                               [&](const BlockOwner& b) { return b.module_name == module; });
  return it == blocks.rend() ? nullptr : &*it;
}

}  // namespace

BarSet::BarSet(const x11::Connection& connection, const std::vector<x11::MonitorInfo>& monitors,
               std::uint16_t height, double opacity, const std::vector<std::string>& fonts) {
  for (const auto& m : monitors) {
    auto bar = with_context(fmt::format("Failed to create bar for monitor {}", m.name),
                            [&] { return create_bar(connection, m, height); });
    bar.set_opacity(connection, opacity);
    windows_.push_back(std::move(bar));
  }
  keep_surfaces_for_bars(connection, height, "Failed to create render surface");
  text_renderer_.emplace(fonts);
}

BarSet::~BarSet() {
  // The windows go first (they only log), then what draws them.
  windows_.clear();
  surfaces_.clear();
  text_renderer_.reset();
}

bool BarSet::is_bar_window(xcb_window_t window) const {
  return std::any_of(windows_.begin(), windows_.end(),
                     [&](const x11::BarWindow& bar) { return bar.window() == window; });
}

std::uint16_t BarSet::widest() const {
  std::uint16_t widest = 0;
  for (const auto& bar : windows_) widest = std::max(widest, bar.width());
  return widest;
}

xcb_window_t BarSet::first_window() const {
  return windows_.empty() ? XCB_NONE : windows_.front().window();
}

void BarSet::keep_surfaces_for_bars(const x11::Connection& connection, std::uint16_t height,
                                    std::string_view context) {
  std::map<Size, render::RenderSurface> kept;
  std::size_t largest_frame = 0;
  for (const auto& bar : windows_) {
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
  // A frame goes out as one PutImage: were the socket unable to take it whole, sending it would
  // wait in poll() for the server to read the first part, one wake-up more for every frame.
  connection.reserve_send_buffer(largest_frame);
}

render::RenderSurface& BarSet::surface_for(Size size) {
  auto it = surfaces_.find(size);
  if (it == surfaces_.end()) {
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
  spdlog::debug("Drew bar with {} blocks to {} monitors", last_block_count_, windows_.size());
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

  const double height = style.height;
  std::size_t blocks_drawn = 0;
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    const auto& bar = windows_[i];
    const double width = bar.width();
    auto& surface = surface_for({bar.width(), style.height});
    {
      auto context = surface.context();
      cairo_t* cr = context.get();
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      check_cairo(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      style.background.apply(cr, 0, 0, width, height);
      cairo_rectangle(cr, 0, 0, width, height);
      cairo_fill(cr);
      check_cairo(cr);

      const auto placed = plan.layout.compute(*text_renderer_, cr, style.padding, width, height);
      auto& regions = block_owners_[bar.window()];
      regions = block_owners_for(placed, plan.owners);
      // The system tray takes part in the first bar only: its XEmbed icons are placed over the
      // "tray" block before the blocks are rendered, and its StatusNotifierItem icons are drawn
      // after them.
      const bool first = i == 0;
      const FirstBarFrame frame{cr, regions, last_block_of(regions, "tray"), height};
      if (first && first_bar_hook != nullptr) first_bar_hook->place(frame);
      for (const auto& block : placed) block.render(cr, *text_renderer_);
      if (first) {
        sni_positions_.clear();
        if (first_bar_hook != nullptr) sni_positions_ = first_bar_hook->paint(frame);
      }
      blocks_drawn = placed.size();
    }
    // The drawing context is gone: the surface's pixels can be read.
    surface.copy_to_window(connection, bar.window(), bar.gc());
  }
  last_block_count_ = blocks_drawn;
  log_frame_drawn();
  drawn_plan_ = std::move(plan);
}

void BarSet::map_all(const x11::Connection& connection) const {
  for (const auto& bar : windows_) bar.map(connection);
}

void BarSet::unmap_all(const x11::Connection& connection) const {
  for (const auto& bar : windows_) bar.unmap(connection);
}

void BarSet::set_height(const x11::Connection& connection, std::uint16_t height) {
  // The surfaces first: when one cannot be made, no window has been touched yet.
  keep_surfaces_for_bars(connection, height, "Failed to create new render surface");
  for (auto& bar : windows_) bar.resize(connection, bar.width(), height);
  invalidate();
}

void BarSet::set_fonts(const std::vector<std::string>& fonts) {
  text_renderer_.emplace(fonts);
  invalidate();
}

void BarSet::follow_monitors(const x11::Connection& connection,
                             const std::vector<x11::MonitorInfo>& monitors, std::uint16_t height,
                             double opacity, bool visible) {
  bool changed = false;
  if (monitors.size() == windows_.size()) {
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      changed |= fit_bar_to_monitor(connection, windows_[i], monitors[i], height);
    }
  } else {
    spdlog::info("Monitor count changed ({} -> {}), recreating bars", windows_.size(),
                 monitors.size());
    changed = true;
    // The first bar's window embeds the tray icons: it stays, moved onto the first monitor, so
    // docked icons remain visible. Only the other bars are replaced.
    const std::size_t kept = windows_.empty() ? 0 : 1;
    for (std::size_t i = kept; i < windows_.size(); ++i) {
      // A bar let go is freed on the server, with its graphics context and colormap: a window
      // left there for every change of monitors would pile up for as long as the daemon runs.
      try {
        windows_[i].unmap(connection);
        windows_[i].destroy(connection);
      } catch (const Error&) {
        // An old bar that cannot be freed is let go all the same.
      }
    }
    windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(kept), windows_.end());
    // The hit regions of the bars let go go with them: new windows get new ids.
    std::erase_if(block_owners_, [&](const auto& entry) { return !is_bar_window(entry.first); });
    if (kept == 1) fit_bar_to_monitor(connection, windows_.front(), monitors.front(), height);

    for (std::size_t i = kept; i < monitors.size(); ++i) {
      std::optional<x11::BarWindow> bar;
      try {
        bar.emplace(create_bar(connection, monitors[i], height));
      } catch (const Error& e) {
        spdlog::error("Failed to create bar for monitor {}: {}", capped(monitors[i].name),
                      e.what());
        continue;
      }
      try {
        bar->set_opacity(connection, opacity);
      } catch (const Error&) {
        // The bar works without its opacity.
      }
      if (visible) {
        try {
          bar->map(connection);
        } catch (const Error&) {
          // Mapped again by the next show.
        }
      }
      windows_.push_back(std::move(*bar));
    }
  }
  // Moved, resized and new windows need a whole frame, even one equal to the last.
  if (changed) invalidate();
  if (!windows_.empty()) {
    keep_surfaces_for_bars(connection, height, "Failed to create new render surface");
  }
}

}  // namespace vindle::daemon
