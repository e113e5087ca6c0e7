#pragma once

// What the tray block is made from: the one tray record, the docked XEmbed icons and the number
// of StatusNotifierItem icons. Main thread only: the tray writes it, the tray module reads it.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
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
  // Where the tray last put the window (its clip window, when it has one) in the embedder; none
  // until it does, or after the window was moved elsewhere.
  std::optional<IconGeometry> placed;
  // The sequence number of the request of the tray's that unmapped it last (hiding the tray, or
  // moving the window into its clip window), 0 for none: its UnmapNotify is the tray's own, not
  // the client's.
  std::uint32_t hidden_by = 0;
  // The sequence number of the tray's last ConfigureWindow for it: what it reports before that
  // request was carried out is out of date.
  std::uint32_t configured_by = 0;
  // A client that undoes what the tray sets (makes its window larger than the slot again, or
  // moves it) is set back a few times; then the tray gives up and puts the window into a clip
  // window of the slot's size (ours), which it moves from then on, leaving the icon alone.
  int fight_rounds = 0;
  std::chrono::steady_clock::time_point last_round{};
  xcb_window_t clip = XCB_NONE;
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
