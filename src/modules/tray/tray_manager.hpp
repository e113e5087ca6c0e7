#pragma once

// The XEmbed system tray: owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection, answers the dock
// requests of tray icon applications, embeds their icon windows into one window of the bar (the
// embedder) and lines them up there, each centred in its slot. The icons live in the TrayState
// the tray module builds its block from.
//
// Another tray may take the selection (the icons are handed to it); once nobody holds it any
// more, the tray takes it back and announces itself again, never taking it from a tray that
// holds it. Who holds the selection is followed through the XFixes extension's selection
// events, delivered to a window of the tray's own: selecting events on the owner's window would
// replace the mask the daemon holds there when the owner named is one of the bar's windows or
// the root. A tray the bar took the selection from at start-up may keep its icons (and drop its
// selection window); its top-level windows are watched until the last is gone, the tray with
// them: its icons are then back with their applications, which hear the announcement again and
// dock here. An icon whose client keeps undoing its slot (growing past it, or moving) is set back
// a few times, then left alone inside a clip window of the slot's size.
//
// Everything runs on the main thread, over the daemon's X connection. Only creation and the
// selection's changes of hands wait for the server (a few round trips each). A dock request
// sends its requests without waiting or flushing (the main loop flushes before it sleeps) and is
// done when the server reports the icon in the embedder, or refused by the error it gets. Every
// other operation queues its requests and flushes once, and only when it sent something.

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "modules/tray/tray_state.hpp"
#include "util/log_limiter.hpp"
#include "x11/connection.hpp"

namespace vindle::test {
struct TrayProbe;
}  // namespace vindle::test

namespace vindle::modules::tray {

// Sends (without flushing) a format-32 ClientMessage of `type` about `window` to `destination`,
// for the clients that select `event_mask` there (none: the window's creator). The tray
// protocol's messages: dock requests, announcements, XEmbed notifications.
void send_client_message(xcb_connection_t* c, xcb_window_t destination, std::uint32_t event_mask,
                         xcb_window_t window, xcb_atom_t type,
                         const std::array<std::uint32_t, 5>& data);

// Dock requests are logged one by one up to this many in a row (a session starts a few dozen
// icons at once at most); a client that floods them gets one line in a while.
inline constexpr std::size_t kDockLinesBurst = 32;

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
  // icons docked, unmapped, mapped, destroyed, moved elsewhere or resized by their clients
  // (ReparentNotify, UnmapNotify, MapNotify, DestroyNotify, ConfigureNotify), the errors of
  // dock requests, the loss of the selection to another tray (SelectionClear), the selection
  // changing hands afterwards (XFixes SelectionNotify) and the end of the tray it was taken
  // from (DestroyNotify of that tray's window). True when the bar should be redrawn; events for
  // other windows or atoms return false and change nothing.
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
  // The selection's life: made but not owned, owned, held by another tray (or by nobody, until
  // it is taken back), given up at the end.
  enum class Selection { Unowned, Owned, Lost, Released };
  // A dock request whose requests are on their way: its first (the event selection) and its
  // reparent into the embedder at `x`, by sequence number.
  struct Docking {
    xcb_window_t window = XCB_NONE;
    std::uint32_t first = 0;
    std::uint32_t reparent = 0;
    std::int16_t x = 0;
  };

  TrayManager(std::shared_ptr<xcb_connection_t> connection, std::shared_ptr<TrayState> state,
              OwnWindowTest is_own_window);

  xcb_connection_t* c() const { return connection_.get(); }
  TrayIcon* find(xcb_window_t window);
  bool refuses(xcb_window_t window) const;

  // Makes the (input-only, invisible) window that owns the selection.
  void make_selection_window();
  // Takes the selection at `time` and announces it (see acquire_selection()).
  bool take_selection(xcb_timestamp_t time);

  bool handle_client_message(const xcb_client_message_event_t& event);
  // An error of one of our requests: a dock request it belongs to is refused; others are ignored.
  bool handle_error(const xcb_generic_error_t& error);
  // UnmapNotify and MapNotify of an icon window: it stops or starts taking a slot. `sequence`
  // is the full sequence number of the event, here and below.
  bool handle_unmap(xcb_window_t window, std::uint32_t sequence);
  bool handle_map(xcb_window_t window);
  // DestroyNotify of an icon window: forgotten. Of the last window of the tray the selection was
  // taken from: the announcement is made again.
  bool handle_destroy(xcb_window_t window);
  // ReparentNotify: a dock request is done when its window lands in the embedder. An icon moved
  // out of it (by its client, or by another tray that took the selection) is forgotten; one that
  // such a tray hands back to the root window may mean that tray has stopped.
  bool handle_reparent(const xcb_reparent_notify_event_t& event, std::uint32_t sequence);
  // ConfigureNotify: an icon that resized or moved itself goes back to the centre of its slot;
  // one that keeps undoing that is put into a clip window.
  bool handle_configure(const xcb_configure_notify_event_t& event, std::uint32_t sequence);
  // SelectionClear of our selection: another tray took it. Logged; the selection window is
  // destroyed and the new tray is asked to dock the shown icons, which leave one by one as it
  // takes them (hidden ones stay until they go). Dock requests that still reach us are ignored
  // until the selection is ours again.
  bool handle_selection_clear(const xcb_selection_clear_event_t& event);
  // PropertyNotify of our new selection window: the time to take the selection back at.
  bool handle_property(const xcb_property_notify_event_t& event);
  // XFixes SelectionNotify: the selection has a new owner, or none since its owner's window or
  // client went.
  bool handle_owner_change(const xcb_generic_event_t& event);

  // Asks the XFixes extension for the selection's changes of hands, delivered to a window made
  // for that; without the extension nothing is followed.
  void watch_selection(xcb_connection_t* c);
  // Announces the selection window as the tray's, at `time`.
  void announce(xcb_timestamp_t time);
  // Who holds the selection now (a round trip); nothing when the connection failed.
  std::optional<xcb_window_t> selection_owner();
  // While another tray holds the selection: when nobody holds it, takes it back. `known` is who
  // holds it, if just asked.
  void follow_owner(std::optional<xcb_window_t> known = std::nullopt);
  // Watches the end of the tray whose window `owner` holds the selection before we take it: that
  // window and the client's other top-level windows (one round trip). Nothing when the window
  // is one of ours.
  void watch_previous_tray(xcb_window_t owner);
  // One window of that tray is gone (`window`, or the one whose event selection `sequence`
  // failed); after the last, the tray is announced again. False for other windows.
  bool previous_tray_window_gone(xcb_window_t window, std::uint32_t sequence = 0);
  // Takes the selection back once the server gave us a time to take it at: a tray that takes it
  // meanwhile keeps it.
  void reclaim();

  void dock_icon(xcb_window_t window);
  // The dock request done: the window is in the embedder.
  bool finish_docking(const Docking& docking);
  // Unmaps an icon window of a hidden tray (its clip window, when it has one), noting the
  // request as ours.
  void hide(xcb_window_t window, TrayIcon& icon);
  // Drops a known icon (and its clip window); false for another window.
  bool forget(xcb_window_t window);
  // One more round of a client undoing what the tray set; true when the tray gives up.
  static bool gives_up(TrayIcon& icon);
  // Puts an icon that keeps fighting its slot into a clip window of the slot's size.
  void clip(xcb_window_t window, TrayIcon& icon);
  // The x of the first slot: after the block's left padding, or 0 before the first frame.
  std::int16_t first_slot() const;
  // Sends the moves (and, for windows larger than their slot, the resizes) of the mapped icons
  // whose place changed, in the table's order; true when it sent any. Nothing while hidden.
  bool place_icons();
  // After a change of the icons: moves the others into their new slots and flushes.
  void icons_changed();
  // Asks the tray whose selection window is `owner` (none: nobody) to dock `icons`.
  void hand_over(xcb_window_t owner, const std::vector<xcb_window_t>& icons);

  std::shared_ptr<xcb_connection_t> connection_;
  std::shared_ptr<TrayState> state_;
  OwnWindowTest is_own_window_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t selection_window_ = XCB_NONE;
  xcb_window_t embedder_ = XCB_NONE;
  Atoms atoms_;
  xcb_visualid_t visual_id_ = 0;
  Selection selection_ = Selection::Unowned;
  // Receives the XFixes selection events (none without the extension) and their code.
  xcb_window_t watch_window_ = XCB_NONE;
  std::optional<std::uint8_t> owner_event_;
  // The windows of the tray we took the selection from, watched until they are destroyed (or
  // found gone), with the sequence number of the request that selected their events.
  std::vector<std::pair<xcb_window_t, std::uint32_t>> previous_tray_;
  // Waiting for the time to take the selection back at.
  bool reclaiming_ = false;
  // Icons we handed to the tray that holds the selection now, while they are there.
  std::vector<xcb_window_t> handed_over_;
  // Dock requests on their way, in the order they were sent.
  std::deque<Docking> docking_;
  bool shown_ = true;
  // The tray block's left edge and the slots' top in the embedder; no edge before the first
  // frame placed the block.
  std::optional<std::int16_t> block_x_;
  std::int16_t top_ = 0;
  // The size the icons were given (when they docked, or when the record changed since).
  std::uint16_t extent_ = 0;
  // Lines any client can make the tray write again and again.
  log::Limiter refused_log_;
  log::Limiter attributes_log_;
  log::Limiter reparent_log_;
  log::Limiter ignored_log_;
  log::Limiter lost_log_;
  log::Limiter clipped_log_;
  log::Limiter dock_log_{kDockLinesBurst, log::Limiter::kInterval};
};

}  // namespace vindle::modules::tray
