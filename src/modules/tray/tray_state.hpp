#pragma once

// The docked XEmbed icons and the room the tray needs in the bar, shared between the tray
// manager, which docks and places the icons, and the tray module, which reserves their space in
// the layout.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vindle::modules::tray {

// One docked icon window.
struct TrayIcon {
  std::uint32_t window = 0;
  std::uint16_t width = 0;   // the configured icon size when it docked
  std::uint16_t height = 0;  // likewise
  bool mapped = false;       // while the window is mapped (it is when it docks)
};

struct TrayState {
  // Every docked icon by window id, unmapped ones included. Its order is arbitrary.
  std::unordered_map<std::uint32_t, TrayIcon> icons;
  // How many StatusNotifierItem icons the block makes room for, after the XEmbed icons.
  std::size_t status_icons = 0;
  // The width the tray needs: n icon sizes plus (n - 1) spacings plus the left and right
  // padding over the n mapped XEmbed icons and StatusNotifierItem icons; 0.0 without any.
  double total_width = 0.0;
  // Where the first icon slot lies in the window the icons are embedded into.
  std::int16_t x = 0;
  std::int16_t y = 0;

  std::size_t mapped_count() const {
    return static_cast<std::size_t>(
        std::count_if(icons.begin(), icons.end(), [](const auto& i) { return i.second.mapped; }));
  }
  // The icons the block makes room for: the mapped XEmbed icons and the StatusNotifierItem icons.
  std::size_t shown_count() const { return mapped_count() + status_icons; }
};

// A TrayState with the mutex that guards it; shared through a std::shared_ptr.
struct SharedTrayState {
  std::mutex mutex;
  TrayState state;
};

}  // namespace vindle::modules::tray
