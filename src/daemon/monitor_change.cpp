// Following the monitors: RandR reports a change, the bars are moved, resized or recreated.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstddef>
#include <optional>

#include "daemon/state.hpp"
#include "util/error.hpp"

namespace vindle::daemon {
namespace {

// Moves and resizes `bar` onto `monitor` (the height stays the configured one and is not
// compared). Returns whether anything changed.
bool fit_bar_to_monitor(const x11::Connection& connection, x11::BarWindow& bar,
                        const x11::MonitorInfo& monitor, std::uint16_t height) {
  const bool moved = monitor.x != bar.x() || monitor.y != bar.y();
  const bool resized = monitor.width != bar.width();
  if (!moved && !resized) return false;
  spdlog::info("Updating bar for '{}': {}x{} at ({}, {}) -> {}x{} at ({}, {})", monitor.name,
               bar.width(), bar.height(), bar.x(), bar.y(), monitor.width, height, monitor.x,
               monitor.y);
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

}  // namespace

void DaemonState::handle_monitor_change() {
  spdlog::info("Handling monitor change...");
  std::vector<x11::MonitorInfo> monitors;
  try {
    monitors = connection_->query_monitors();
  } catch (const Error& e) {
    spdlog::error("Failed to query monitors: {}", e.what());
    return;
  }
  if (monitors.empty()) {
    spdlog::warn("No monitors found after change");
    return;
  }
  spdlog::info("Monitor change: found {} monitors", monitors.size());

  const auto height = config_.height;
  bool bars_changed = false;
  if (monitors.size() == bars_.size()) {
    for (std::size_t i = 0; i < bars_.size(); ++i) {
      bars_changed |= fit_bar_to_monitor(*connection_, bars_[i], monitors[i], height);
    }
  } else {
    spdlog::info("Monitor count changed ({} -> {}), recreating bars", bars_.size(),
                 monitors.size());
    bars_changed = true;
    // The first bar's window embeds the tray icons: it stays, moved onto the first monitor, so
    // docked icons remain visible. Only the other bars are replaced.
    const std::size_t kept = bars_.empty() ? 0 : 1;
    for (std::size_t i = kept; i < bars_.size(); ++i) {
      try {
        bars_[i].unmap(*connection_);
      } catch (const Error&) {
        // An old bar that cannot be unmapped is let go all the same.
      }
    }
    bars_.erase(bars_.begin() + static_cast<std::ptrdiff_t>(kept), bars_.end());
    if (kept == 1) fit_bar_to_monitor(*connection_, bars_.front(), monitors.front(), height);

    for (std::size_t i = kept; i < monitors.size(); ++i) {
      const auto& m = monitors[i];
      spdlog::info("Creating bar for monitor '{}': {}x{} at ({}, {})", m.name, m.width, height, m.x,
                   m.y);
      std::optional<x11::BarWindow> bar;
      try {
        bar.emplace(x11::BarWindow::with_geometry(*connection_, m.x, m.y, m.width, height));
      } catch (const Error& e) {
        spdlog::error("Failed to create bar for monitor {}: {}", m.name, e.what());
        continue;
      }
      try {
        bar->set_opacity(*connection_, config_.opacity);
      } catch (const Error&) {
        // The bar works without its opacity.
      }
      if (visible_) {
        try {
          bar->map(*connection_);
        } catch (const Error&) {
          // Mapped again by the next show.
        }
      }
      bars_.push_back(std::move(*bar));
    }
  }

  std::uint16_t widest = 0;
  for (const auto& bar : bars_) widest = std::max(widest, bar.width());
  if (widest != 0 && widest != surface_width_) {
    surface_width_ = widest;
    surface_ = with_context("Failed to create new render surface",
                            [&] { return render::RenderSurface(widest, height); });
  }
  connection_->flush();
  registry_->update("workspaces");
  // Moved, resized and new windows need a whole frame, even one equal to the last.
  if (bars_changed) drawn_plan_.reset();
  draw_bar();
  spdlog::info("Monitor change handled successfully");
}

}  // namespace vindle::daemon
