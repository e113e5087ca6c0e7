#include "bars/bar_windows.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "x11/connection.hpp"

namespace vindle::bars {
namespace {

// A new, unmapped bar at the top-left corner of `monitor`.
x11::BarWindow create_bar(const x11::Connection& connection, const x11::MonitorInfo& monitor,
                          std::uint16_t height) {
  spdlog::info("Creating bar for monitor '{}': {}x{} at ({}, {})", capped(monitor.name),
               monitor.width, height, monitor.x, monitor.y);
  return x11::BarWindow::with_geometry(connection, monitor.x, monitor.y, monitor.width, height);
}

// Moves and resizes `bar` onto `monitor`; its struts follow it.
void fit(const x11::Connection& connection, x11::BarWindow& bar, const x11::MonitorInfo& monitor,
         std::uint16_t height) {
  const bool to_move = monitor.x != bar.x() || monitor.y != bar.y();
  const bool to_resize = monitor.width != bar.width() || bar.height() != height;
  if (to_move) bar.move_to(connection, monitor.x, monitor.y);
  if (to_resize) {
    bar.resize(connection, monitor.width, height);  // writes the struts for the new geometry
  } else if (to_move) {
    // The struts name the bar's columns and bottom edge: they follow it to its new place.
    x11::BarWindow::set_window_properties(connection, bar.window(), bar.x(), bar.y(), bar.width(),
                                          bar.height());
  }
}

}  // namespace

BarWindows::BarWindows(const x11::Connection& connection,
                       const std::vector<x11::MonitorInfo>& monitors, std::uint16_t height,
                       double opacity)
    : height_(height), root_(connection.root()) {
  for (const auto& m : monitors) {
    auto bar = with_context(fmt::format("Failed to create bar for monitor {}", m.name),
                            [&] { return create_bar(connection, m, height); });
    bar.set_opacity(connection, opacity);
    placements_[bar.window()].monitor = m;
    windows_.push_back(std::move(bar));
  }
}

bool BarWindows::contains(xcb_window_t window) const { return placements_.contains(window); }

xcb_window_t BarWindows::first() const {
  return windows_.empty() ? XCB_NONE : windows_.front().window();
}

std::uint16_t BarWindows::widest() const {
  std::uint16_t widest = 0;
  for (const auto& bar : windows_) widest = std::max(widest, bar.width());
  return widest;
}

void BarWindows::map_all(const x11::Connection& connection) const {
  for (const auto& bar : windows_) {
    if (!placements_.at(bar.window()).withdrawn) bar.map(connection);
  }
}

void BarWindows::unmap_all(const x11::Connection& connection) const {
  for (const auto& bar : windows_) bar.unmap(connection);
}

void BarWindows::set_height(const x11::Connection& connection, std::uint16_t height) {
  height_ = height;
  for (auto& bar : windows_) {
    if (!placements_.at(bar.window()).withdrawn) bar.resize(connection, bar.width(), height);
  }
}

bool BarWindows::follow_monitors(const x11::Connection& connection,
                                 const std::vector<x11::MonitorInfo>& monitors,
                                 std::uint16_t height, double opacity, bool visible) {
  height_ = height;
  bool changed = false;
  // Where the window manager shows the bars now is not asked: it may not have followed the change
  // yet. correct() looks once it has.
  const auto other_output = [&](std::size_t i, const x11::MonitorInfo& monitor) {
    return placements_.at(windows_[i].window()).monitor.name != monitor.name;
  };
  if (monitors.size() == windows_.size()) {
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      changed |= place(connection, i, monitors[i], other_output(i, monitors[i]), visible);
    }
    return changed;
  }
  spdlog::info("Monitor count changed ({} -> {}), recreating bars", windows_.size(),
               monitors.size());
  // The first bar's window embeds the tray icons: it stays, and goes onto the first monitor, so
  // docked icons remain. Only the other bars are replaced.
  const std::size_t kept = windows_.empty() ? 0 : 1;
  let_go_from(connection, kept);
  if (kept == 1) {
    place(connection, 0, monitors.front(), other_output(0, monitors.front()), visible);
  }
  for (std::size_t i = kept; i < monitors.size(); ++i) {
    std::optional<x11::BarWindow> bar;
    try {
      bar.emplace(create_bar(connection, monitors[i], height));
    } catch (const Error& e) {
      spdlog::error("Failed to create bar for monitor {}: {}", capped(monitors[i].name), e.what());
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
    auto& placement = placements_[bar->window()];
    placement.monitor = monitors[i];
    placement.unseen = true;
    windows_.push_back(std::move(*bar));
  }
  return true;
}

BarSituation BarWindows::situation(std::size_t index) const {
  const auto& bar = windows_[index];
  const auto& placement = placements_.at(bar.window());
  return BarSituation{.asked = {bar.x(), bar.y(), bar.width(), bar.height()},
                      .shown = std::nullopt,
                      .framed = placement.frame != XCB_NONE,
                      .withdrawn = placement.withdrawn};
}

bool BarWindows::place(const x11::Connection& connection, std::size_t index,
                       const x11::MonitorInfo& monitor, bool other_output, bool visible) {
  const Placing placing = choose_placing(situation(index), monitor, height_, other_output, visible);
  auto& bar = windows_[index];
  auto& placement = placements_.at(bar.window());
  placement.monitor = monitor;
  placement.corrections = 0;
  // A bar still on its way goes where the monitors are now once the window manager let it go.
  if (placing == Placing::Leave || placing == Placing::Wait) return false;
  spdlog::info("Updating bar for '{}': {}x{} at ({}, {}) -> {}x{} at ({}, {})",
               capped(monitor.name), bar.width(), bar.height(), bar.x(), bar.y(), monitor.width,
               height_, monitor.x, monitor.y);
  if (placing == Placing::Withdraw) {
    withdraw(connection, bar, placement);
    return false;
  }
  fit(connection, bar, monitor, height_);
  return true;
}

void BarWindows::withdraw(const x11::Connection& connection, const x11::BarWindow& bar,
                          Placement& placement) {
  bar.withdraw(connection);
  placement.withdrawn = true;
  placement.unseen = true;
  placement.deadline = Clock::now() + kWithdrawTimeout;
  spdlog::debug("Withdrew bar {} to take it to '{}'", bar.window(), capped(placement.monitor.name));
}

void BarWindows::finish_withdrawal(const x11::Connection& connection, x11::BarWindow& bar,
                                   Placement& placement, bool visible) {
  placement.withdrawn = false;
  const auto& monitor = placement.monitor;
  // Wherever the window manager left it (it may have moved the bar along with its old output):
  // the whole geometry is asked for, and the struts written for it.
  bar.move_to(connection, monitor.x, monitor.y);
  bar.resize(connection, monitor.width, height_);
  if (visible) bar.map(connection);
}

x11::BarWindow& BarWindows::bar_of(xcb_window_t window) {
  return *std::find_if(windows_.begin(), windows_.end(),
                       [&](const x11::BarWindow& b) { return b.window() == window; });
}

bool BarWindows::reparented(const x11::Connection& connection, xcb_window_t window,
                            xcb_window_t parent, bool visible) {
  const auto it = placements_.find(window);
  if (it == placements_.end()) return false;
  auto& placement = it->second;
  placement.frame = parent == root_ ? XCB_NONE : parent;
  if (placement.frame != XCB_NONE) {
    // A window manager moves a dock by its frame: the bar itself hears nothing of it.
    const std::uint32_t events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(connection.raw(), placement.frame, XCB_CW_EVENT_MASK, events);
    return false;
  }
  if (!placement.withdrawn) return false;
  finish_withdrawal(connection, bar_of(window), placement, visible);
  return true;
}

void BarWindows::exposed(xcb_window_t window) {
  if (const auto it = placements_.find(window); it != placements_.end()) it->second.unseen = false;
}

bool BarWindows::holds_bar(xcb_window_t window) const {
  return std::any_of(placements_.begin(), placements_.end(), [&](const auto& entry) {
    return entry.first == window || (window != XCB_NONE && entry.second.frame == window);
  });
}

bool BarWindows::correct(const x11::Connection& connection, bool visible) {
  if (!visible) return false;
  bool changed = false;
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    auto& bar = windows_[i];
    auto& placement = placements_.at(bar.window());
    BarSituation now = situation(i);
    if (now.withdrawn) continue;
    now.shown = bar.shown_at(connection);
    now.lost = !now.shown;
    const auto& m = placement.monitor;
    const Placing placing = choose_placing(now, m, height_, false, visible);
    if (placing == Placing::Leave || placing == Placing::Wait) continue;
    if (placing == Placing::Fit) {
      fit(connection, bar, m, height_);
      changed = true;
      continue;
    }
    if (placement.corrections >= kMaxCorrections) continue;
    ++placement.corrections;
    if (now.lost) {
      spdlog::debug("Bar {} is not shown: placing it again on '{}'", bar.window(), capped(m.name));
    } else {
      spdlog::debug("The window manager put bar {} at ({}, {}), outside '{}'", bar.window(),
                    now.shown->first, now.shown->second, capped(m.name));
    }
    if (placing == Placing::Withdraw) {
      withdraw(connection, bar, placement);
    } else {
      fit(connection, bar, m, height_);
      bar.map(connection);
      changed = true;
    }
  }
  return changed;
}

bool BarWindows::place_overdue(const x11::Connection& connection, bool visible,
                               Clock::time_point now) {
  bool placed = false;
  for (auto& bar : windows_) {
    auto& placement = placements_.at(bar.window());
    if (!placement.withdrawn || placement.deadline > now) continue;
    spdlog::debug("The window manager kept bar {}: placing it all the same", bar.window());
    finish_withdrawal(connection, bar, placement, visible);
    placed = true;
  }
  return placed;
}

void BarWindows::let_go_from(const x11::Connection& connection, std::size_t index) {
  for (std::size_t i = index; i < windows_.size(); ++i) {
    placements_.erase(windows_[i].window());
    // A bar let go is freed on the server, with its graphics context and colormap: a window
    // left there for every change of monitors would pile up for as long as the daemon runs.
    try {
      windows_[i].unmap(connection);
      windows_[i].destroy(connection);
    } catch (const Error&) {
      // An old bar that cannot be freed is let go all the same.
    }
  }
  windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(index), windows_.end());
}

}  // namespace vindle::bars
