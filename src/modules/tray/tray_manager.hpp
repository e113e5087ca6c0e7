#pragma once

// The XEmbed system tray: owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection, answers the dock
// requests of tray icon applications, embeds their icon windows into one window of the bar (the
// embedder) and lines them up there, each centred in its slot. The icons live in the TrayState
// the tray module builds its block from.
//
// Everything runs on the main thread, over the daemon's X connection. Only creation, taking the
// selection and each dock request wait for the server; every other operation queues its
// requests and flushes once, and only when it sent something.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "modules/tray/tray_state.hpp"
#include "x11/connection.hpp"

namespace vindle::test {
struct TrayProbe;
}  // namespace vindle::test

namespace vindle::modules::tray {

class TrayManager {
 public:
  // True for the bar's own windows. Dock requests for them are refused.
  using OwnWindowTest = std::function<bool(xcb_window_t)>;

  // Interns the tray atoms the connection lacks, reports the visual and creates the window that
  // will own the selection of the connection's screen. Icons are embedded into `embedder` for
  // the manager's whole life, and kept in `state`, whose record gives their size and slots. Null
  // when a request or reply fails (nothing is logged).
  static std::unique_ptr<TrayManager> create(const x11::Connection& connection,
                                             xcb_window_t embedder,
                                             std::shared_ptr<TrayState> state,
                                             OwnWindowTest is_own_window);

  // Releases (see release()).
  ~TrayManager();
  TrayManager(const TrayManager&) = delete;
  TrayManager& operator=(const TrayManager&) = delete;

  // Takes the selection, also from another tray that holds it, and announces it with the
  // MANAGER message. False, with a warning, when that fails.
  bool acquire_selection();

  // Takes an X event: dock requests and balloon messages (ClientMessage of the tray opcode),
  // icons unmapped, mapped, destroyed, moved elsewhere or resized by their clients (UnmapNotify,
  // MapNotify, DestroyNotify, ReparentNotify, ConfigureNotify), and the loss of the selection to
  // another tray (SelectionClear). True when the bar should be redrawn; events for other windows
  // or atoms return false and change nothing.
  bool handle_event(const xcb_generic_event_t& event);

  // Where the tray block lies in the embedder: `x` is its left edge (the icons start after the
  // left padding), `y` the top of the icons' slots. Moves the icons whose place changed.
  void set_position(std::int16_t x, std::int16_t y);

  // After the state's record changed: every icon gets the new size, as a dock gives it, when the
  // icon size changed, and goes to its new slot.
  void follow_config();

  // Hidden, the tray unmaps its icon windows and places none; its selection and icons stay.
  // Shown again, the icons their clients show are mapped back into their slots.
  void set_shown(bool shown);

  // The orderly end: every icon still embedded is unmapped and handed back to the root window,
  // the selection is given up (unless another tray took it) and the selection window
  // destroyed. The icon table is kept. Runs once; later calls do nothing.
  void release();

 private:
  friend struct test::TrayProbe;

  struct Atoms {
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t opcode = XCB_ATOM_NONE;
    xcb_atom_t orientation = XCB_ATOM_NONE;
    xcb_atom_t visual = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
    xcb_atom_t xembed = XCB_ATOM_NONE;
  };
  // The selection's life: made but not owned, owned, taken by another tray, given up at the end.
  enum class Selection { Unowned, Owned, Lost, Released };

  TrayManager(std::shared_ptr<xcb_connection_t> connection, std::shared_ptr<TrayState> state,
              OwnWindowTest is_own_window);

  xcb_connection_t* c() const { return connection_.get(); }
  TrayIcon* find(xcb_window_t window);
  bool refuses(xcb_window_t window) const;

  bool handle_client_message(const xcb_client_message_event_t& event);
  // UnmapNotify and MapNotify of an icon window: it stops or starts taking a slot. `sequence`
  // is the full sequence number of the UnmapNotify.
  bool handle_unmap(xcb_window_t window, std::uint32_t sequence);
  bool handle_map(xcb_window_t window);
  // DestroyNotify of an icon window: forgotten.
  bool handle_destroy(xcb_window_t window);
  // ReparentNotify: an icon moved out of the embedder (by its client, or by another tray that
  // took the selection) is forgotten.
  bool handle_reparent(xcb_window_t window, xcb_window_t parent);
  // ConfigureNotify: an icon that resized or moved itself goes back to the centre of its slot.
  bool handle_configure(const xcb_configure_notify_event_t& event);
  // SelectionClear of our selection: another tray took it. Logged; the selection window is
  // destroyed and the new tray is asked to dock the shown icons, which leave one by one as it
  // takes them (hidden ones stay until they go). Dock requests that still reach us are ignored
  // from then on.
  bool handle_selection_clear(const xcb_selection_clear_event_t& event);

  void dock_icon(xcb_window_t window);
  // Unmaps an icon window of a hidden tray, noting the request as ours.
  void hide(xcb_window_t window, TrayIcon& icon);
  // Drops a known icon; false for another window.
  bool forget(xcb_window_t window);
  // The x of the first slot: after the block's left padding, or 0 before the first frame.
  std::int16_t first_slot() const;
  // Sends the moves (and, for windows larger than their slot, the resizes) of the mapped icons
  // whose place changed, in the table's order; true when it sent any. Nothing while hidden.
  bool place_icons();
  // After a change of the icons: moves the others into their new slots and flushes.
  void icons_changed();
  // Asks the tray that owns the selection now, if any, to dock `icons`.
  void hand_over(const std::vector<xcb_window_t>& icons);

  std::shared_ptr<xcb_connection_t> connection_;
  std::shared_ptr<TrayState> state_;
  OwnWindowTest is_own_window_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t selection_window_ = XCB_NONE;
  xcb_window_t embedder_ = XCB_NONE;
  Atoms atoms_;
  xcb_visualid_t visual_id_ = 0;
  Selection selection_ = Selection::Unowned;
  bool shown_ = true;
  // The tray block's left edge and the slots' top in the embedder; no edge before the first
  // frame placed the block.
  std::optional<std::int16_t> block_x_;
  std::int16_t top_ = 0;
  // The size the icons were given (when they docked, or when the record changed since).
  std::uint16_t extent_ = 0;
};

}  // namespace vindle::modules::tray
