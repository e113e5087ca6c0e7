#pragma once

// Another tray host on the same display, as small as one can be: a connection of its own with a
// window that takes the tray selection of screen 0 and announces itself (MANAGER), as a tray
// starting beside the bar does.
//
//   OtherTray other(x.display());
//   other.take();            // the bar loses the selection
//   for (auto icon : other.dock_requests()) other.embed(icon);  // takes the icons asked for
//   other.give_up();         // icons back to the root window, selection free, window kept
//   other.quit();            // its connection closes: its window goes, the selection is free

#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "x11/xcb_ptr.hpp"

namespace vindle::test {

class OtherTray {
 public:
  explicit OtherTray(const std::string& display);

  // The window that owns the selection while it holds it.
  xcb_window_t window() const { return window_; }

  // Takes the selection (at the current time, from whoever holds it) and announces it.
  void take();
  // The windows named by the dock requests that reached it since the last call.
  std::vector<xcb_window_t> dock_requests();
  // Takes `icon` into its window.
  void embed(xcb_window_t icon);
  // Stops being a tray but keeps its window: the icons it embedded go back to the root window,
  // then it gives the selection up.
  void give_up();
  // Closes its connection without a word (the server destroys its window).
  void quit();

 private:
  void sync();

  x11::XcbConnectionPtr conn_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  std::vector<xcb_window_t> embedded_;
};

}  // namespace vindle::test
