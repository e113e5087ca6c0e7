#pragma once

// What the tray block is made from: the one tray record, the docked XEmbed icons and the number
// of StatusNotifierItem icons. Main thread only: the tray writes it, the tray module reads it.

#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "config/types.hpp"
#include "modules/tray/tray_geometry.hpp"

namespace vindle::modules::tray {

// One docked icon window.
struct TrayIcon {
  // While its client shows the window (it is when it docks); a hidden tray unmaps it without
  // changing this.
  bool mapped = true;
  // The window's own size, as it last reported it.
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // Where the tray last put the window in the embedder; none until it does, or after the window
  // was moved elsewhere.
  std::optional<IconGeometry> placed;
  // The sequence number of the UnmapWindow a hidden tray sent for it, 0 for none: its
  // UnmapNotify is the tray's own, not the client's.
  std::uint32_t hidden_by = 0;
};

struct TrayState {
  // The tray record: icon size, spacing and padding of the block and of every slot.
  config::TrayConfig config;
  // Every docked icon by window id, unmapped ones included. Its order is arbitrary.
  std::unordered_map<xcb_window_t, TrayIcon> icons;
  // How many StatusNotifierItem icons the block makes room for, after the XEmbed icons.
  std::size_t status_icons = 0;

  std::size_t mapped_count() const {
    return static_cast<std::size_t>(
        std::count_if(icons.begin(), icons.end(), [](const auto& i) { return i.second.mapped; }));
  }
  // The icons the block makes room for: the mapped XEmbed icons and the StatusNotifierItem icons.
  std::size_t shown_count() const { return mapped_count() + status_icons; }
  // The width the block needs for them; 0.0 without any.
  double total_width() const { return tray_width(shown_count(), config); }
};

}  // namespace vindle::modules::tray
