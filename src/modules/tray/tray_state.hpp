#pragma once

// The docked XEmbed icons and the room they need in the bar, shared between the tray manager,
// which docks and places them, and the tray module, which reserves their space in the layout.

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
  bool mapped = false;       // from docking until the window is unmapped
};

struct TrayState {
  // Every docked icon by window id, unmapped ones included. Its order is arbitrary.
  std::unordered_map<std::uint32_t, TrayIcon> icons;
  // The width the tray needs: n icon sizes plus (n - 1) spacings plus the left and right
  // padding over the n mapped icons; 0.0 when none is mapped.
  double total_width = 0.0;
  // Where the first icon slot lies in the window the icons are embedded into.
  std::int16_t x = 0;
  std::int16_t y = 0;
};

// A TrayState with the mutex that guards it; shared through a std::shared_ptr.
struct SharedTrayState {
  std::mutex mutex;
  TrayState state;
};

}  // namespace vindle::modules::tray
