#pragma once

// The XEmbed system tray: owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection, answers the dock
// requests of tray icon applications, embeds their icon windows into one window of the bar (the
// embedder) and lines them up there. The icons and the room they need live in a TrayState shared
// with the tray module, which reserves that room in the layout.
//
// Everything runs on the main thread, over the daemon's X connection. Only creation, taking the
// selection and each dock request wait for the server; every other operation queues its
// requests and flushes once, and only when it sent something.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "config/types.hpp"
#include "modules/tray/tray_state.hpp"

namespace vindle::modules::tray {

class TrayManager {
 public:
  // True for the bar's own windows. Dock requests for them are refused.
  using OwnWindowTest = std::function<bool(xcb_window_t)>;

  // Interns the tray atoms, reports the visual and creates the window that will own the
  // selection, on screen `screen` of `connection`. Icons are embedded into `embedder` for the
  // manager's whole life. Null when a request or reply fails (nothing is logged).
  static std::unique_ptr<TrayManager> create(std::shared_ptr<xcb_connection_t> connection,
                                             std::size_t screen, xcb_window_t embedder,
                                             const config::TrayConfig& config,
                                             OwnWindowTest is_own_window);

  // Releases (see release()).
  ~TrayManager();
  TrayManager(const TrayManager&) = delete;
  TrayManager& operator=(const TrayManager&) = delete;

  // Takes the selection, also from another tray that holds it, and announces it with the
  // MANAGER message. False, with a warning, when that fails.
  bool acquire_selection();

  // The handlers of the X events that concern the tray. Each returns true when the bar should be
  // redrawn; events for other windows or atoms return false and change nothing.
  // - A ClientMessage of type _NET_SYSTEM_TRAY_OPCODE: dock requests and balloon messages.
  bool handle_client_message(const xcb_client_message_event_t& event);
  // - UnmapNotify and MapNotify of an icon window: it stops or starts taking a slot.
  bool handle_unmap(xcb_window_t window);
  bool handle_map(xcb_window_t window);
  // - DestroyNotify of an icon window: forgotten.
  bool handle_destroy(xcb_window_t window);
  // - ReparentNotify: an icon moved out of the embedder (by its client, or by another tray that
  //   took the selection) is forgotten.
  bool handle_reparent(xcb_window_t window, xcb_window_t parent);
  // - SelectionClear of our selection: another tray took it. Logged; the selection window is
  //   destroyed and the new tray is asked to dock the shown icons, which leave one by one as it
  //   takes them (hidden ones stay until they go). Dock requests that still reach us are
  //   ignored from then on.
  bool handle_selection_clear(const xcb_selection_clear_event_t& event);

  // Where the tray block lies in the embedder: `x` is its left edge (the icons start after the
  // left padding), `y` the icons' top edge. Moves the icons whose slot changed.
  void set_position(std::int16_t x, std::int16_t y);

  // The icons in the table, unmapped ones included.
  std::size_t icon_count() const;
  // The state the tray module reads.
  std::shared_ptr<SharedTrayState> shared_state() const { return state_; }

  bool owns_selection() const { return owns_selection_; }
  xcb_window_t selection_window() const { return selection_window_; }
  xcb_window_t embedder() const { return embedder_; }

  // The orderly end: every icon still embedded is unmapped and handed back to the root window,
  // the selection is given up (unless another tray took it) and the selection window
  // destroyed. The icon table is kept. Runs once; later calls do nothing.
  void release();

 private:
  struct Position {
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool operator==(const Position&) const = default;
  };
  struct Atoms {
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t opcode = XCB_ATOM_NONE;
    xcb_atom_t orientation = XCB_ATOM_NONE;
    xcb_atom_t visual = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    xcb_atom_t xembed = XCB_ATOM_NONE;
  };

  TrayManager(std::shared_ptr<xcb_connection_t> connection, const config::TrayConfig& config,
              OwnWindowTest is_own_window);

  xcb_connection_t* c() const { return connection_.get(); }
  bool refuses(xcb_window_t window) const;
  // Sets a known icon's mapped flag and returns the flag it had; nothing for another window.
  std::optional<bool> set_mapped(xcb_window_t window, bool mapped);
  // Drops a known icon; false for another window.
  bool forget(xcb_window_t window);
  void dock_icon(xcb_window_t window);
  // Sends the moves of the mapped icons whose slot changed, in the table's order; true when it
  // sent any.
  bool place_icons();
  // Asks the tray that owns the selection now, if any, to dock `icons`.
  void hand_over(const std::vector<xcb_window_t>& icons);
  // Recomputes the width after a change of the icons, moves the others into their new slots and
  // flushes.
  void icons_changed();

  std::shared_ptr<xcb_connection_t> connection_;
  std::shared_ptr<SharedTrayState> state_;
  config::TrayConfig config_;
  OwnWindowTest is_own_window_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t selection_window_ = XCB_NONE;
  xcb_window_t embedder_ = XCB_NONE;
  Atoms atoms_;
  // Where each icon was last put inside the embedder: a move to the same place is not sent again.
  std::unordered_map<xcb_window_t, Position> positions_;
  xcb_visualid_t visual_id_ = 0;
  bool owns_selection_ = false;
  bool lost_selection_ = false;  // another tray took it from us
  bool released_ = false;
};

}  // namespace vindle::modules::tray
