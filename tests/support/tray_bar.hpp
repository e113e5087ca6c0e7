#pragma once

// A bar for the tray tests, driven the way the daemon drives its tray: a connection of the test's
// own, a plain window that embeds the icons, every event of that connection handed to the tray,
// and the tray block placed again whenever the tray asks for a redraw.

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "config/types.hpp"
#include "modules/tray/tray.hpp"
#include "support/tray_clients.hpp"
#include "x11/connection.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::test {

using namespace std::chrono_literals;

class TrayBar {
 public:
  // A 600x32 window at (0, 0), mapped, with the tray block laid out at x 100, and a second bar
  // window beside it; then the tray. Without `frames`, no frame ever places the block.
  explicit TrayBar(const std::string& display, const config::TrayConfig& config = {},
                   bool frames = true);

  x11::Connection& connection() { return connection_; }
  xcb_window_t window() const { return window_; }
  xcb_window_t second_window() const { return second_window_; }
  modules::tray::Tray& tray() { return *tray_; }
  const modules::tray::TrayBlock& block() const { return block_; }
  // Moves the tray block, as a new frame with another layout would, and places the icons.
  void move_block(double x);

  // Hands every event that already arrived to the tray; places the block after each one that
  // asks for a redraw. Returns how many asked.
  int pump();
  // Pumps until `condition` holds or the deadline passes; returns its last value.
  bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s);

  // Pumps until `app` reports its `count`-th embedding; the icon window it reported then.
  std::optional<xcb_window_t> wait_embedded(const TrayApp& app, std::size_t count = 1);

  // What the tray module shows now: the block's minimum width and number of spaces (0 and 0
  // without a block).
  double block_width() const;
  std::size_t block_spaces() const;

  // A second connection, to read the server's state with.
  xcb_connection_t* probe() const { return probe_.get(); }
  // Makes the server process everything the tray sent so far.
  void sync();
  // Pumps until the server shows `window`. The tray maps a new icon itself: a client that hides
  // its window before the server carried that out finds it mapped after all.
  bool wait_shown(xcb_window_t window);
  // Where the server has `icon` inside the embedder, or nothing when it is not a child of it.
  std::optional<std::pair<std::int16_t, std::int16_t>> icon_position(xcb_window_t icon);
  // The top-left corner of the slot `icon` sits centred in (halves truncated), or nothing when
  // it is not a child of the embedder or is larger than a slot.
  std::optional<std::pair<int, int>> icon_slot(xcb_window_t icon);

 private:
  x11::Connection connection_;
  x11::XcbConnectionPtr probe_;
  xcb_window_t window_ = XCB_NONE;
  xcb_window_t second_window_ = XCB_NONE;
  bool frames_ = true;
  modules::tray::TrayBlock block_{100.0, 0.0, 0.0, 32.0};
  std::optional<modules::tray::Tray> tray_;
  int icon_size_ = 0;
};

}  // namespace vindle::test
