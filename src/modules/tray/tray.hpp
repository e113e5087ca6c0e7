#pragma once

// The system tray as the daemon sees it: one object, created at start-up when a module "tray" is
// configured and a first bar exists, and called at each point where the tray takes part:
//
//   start-up        Tray::create(connection, first bar window, tray config, is_bar_window)
//                   registry.replace_module("tray", tray.module(config.modules.tray))
//   main loop       tray.start_status_notifier() on entry; poll status_notifier_fd() and call
//                   handle_status_notifier_events() when it is readable; on every tick
//                   refresh_status_notifier(now)
//   X events        tray.handle_event(event) for every event but a bar window's DestroyNotify;
//                   true: redraw
//   frame, bar 1    tray.place(tray block, bar height) before rendering the blocks,
//                   tray.draw_status_icons(cr, tray block) after them
//   button press    tray.press(...) on the first bar before the blocks are hit-tested
//   reload          registry.replace_module("tray", tray.module(new config.modules.tray))
//   monitor change  nothing: the first bar's window, which embeds the icons, must stay the same
//                   window for the tray's whole life (it is moved and resized, never replaced)
//   end             tray.release(), or destroying the tray: icons back to the root window
//
// Two kinds of icons share the tray block: XEmbed icons, docked as child windows of the first
// bar's window through the system-tray selection, and StatusNotifierItem icons, drawn into the
// first bar's frame after them. The block exists while either kind is present, also when the
// selection could not be had.
//
// Main thread only.

#include <cairo.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "modules/tray/tray_geometry.hpp"
#include "modules/tray/tray_manager.hpp"
#include "modules/tray/tray_state.hpp"
#include "x11/connection.hpp"

namespace vindle::modules::tray {

class Tray {
 public:
  using OwnWindowTest = TrayManager::OwnWindowTest;

  // Makes the XEmbed tray manager, which embeds icons into `first_bar` and refuses dock requests
  // for windows `is_bar_window` accepts (the daemon keeps that test current as bars come and
  // go), and takes the system-tray selection. Its failures only warn ("Failed to create
  // TrayManager", "Failed to acquire system tray selection (another tray running?)"): the tray
  // then shows no XEmbed icons for its whole life. INFO "System tray initialized" on success.
  static Tray create(const x11::Connection& connection, xcb_window_t first_bar,
                     const config::TrayConfig& config, OwnWindowTest is_bar_window);

  Tray(Tray&&) noexcept = default;
  Tray& operator=(Tray&&) noexcept = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  // Releases (see release()).
  ~Tray() = default;

  // The module to put into the registry under "tray", at start-up and after every reload (with
  // the reloaded tray record): its block reserves the room the icons need.
  std::unique_ptr<Module> module(const config::TrayConfig& config) const;

  // Takes an X event of the daemon's connection: dock requests and balloon messages
  // (ClientMessage), icons unmapped, mapped, destroyed or moved elsewhere (UnmapNotify,
  // MapNotify, DestroyNotify, ReparentNotify) and the loss of the selection to another tray
  // (SelectionClear). True when the bar should be redrawn. Other events return false.
  bool handle_event(const xcb_generic_event_t& event);

  // Frame drawing on the first bar: the layout put the "tray" block at `block` in a bar
  // `bar_height` pixels high. The docked icons line up from the block's left edge plus the left
  // padding, centred in the bar's height; only icons whose place changed are moved, so a frame
  // that moves nothing sends nothing to the X server.
  void place(const TrayBlock& block, double bar_height);

  // The docked XEmbed icons, unmapped ones included; 0 without XEmbed.
  std::size_t icon_count() const;
  // The XEmbed tray manager; null when it could not be made or could not take the selection.
  TrayManager* xembed() const { return manager_.get(); }

  // The orderly end: hands the docked icons back to the root window and gives up the selection.
  // Also done when the tray is destroyed.
  void release();

  // StatusNotifierItem icons. The session-bus watcher and host plug in behind these calls; until
  // they do, there is no item: the calls change nothing and report nothing.
  //
  // Entering the main loop: connects to the session bus, starts the watcher and the host.
  void start_status_notifier();
  // A descriptor the main loop polls for item registrations; -1 while none can arrive.
  int status_notifier_fd() const;
  // Takes the registrations that are ready; true when the bar should be redrawn.
  bool handle_status_notifier_events();
  // On every tick: re-reads the items' properties at most once a second; true: redraw.
  bool refresh_status_notifier(std::chrono::steady_clock::time_point now);
  // Frame drawing on the first bar, after the blocks: draws the item icons into `cr` in the
  // slots after the mapped XEmbed icons of `block`, and keeps where each one lies for press().
  void draw_status_icons(cairo_t* cr, const TrayBlock& block);
  // A button press on the first bar at (x, y) in its pixels, at (root_x, root_y) on the screen:
  // true when it hit an item icon of the last frame, which then gets the button.
  bool press(double x, double y, std::uint8_t button, std::int16_t root_x, std::int16_t root_y);
  // How many item icons the tray block makes room for, after the XEmbed icons.
  void set_status_icon_count(std::size_t count);
  // Slot `index` of the item icons in `block`, after the mapped XEmbed icons.
  IconSlot status_icon_slot(const TrayBlock& block, std::size_t index) const;

 private:
  Tray(std::unique_ptr<TrayManager> manager, const config::TrayConfig& config);

  std::unique_ptr<TrayManager> manager_;
  std::shared_ptr<SharedTrayState> state_;
  config::TrayConfig config_;
};

}  // namespace vindle::modules::tray
