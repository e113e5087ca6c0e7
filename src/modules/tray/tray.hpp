#pragma once

// The system tray as the daemon sees it: one object, made at start-up when a module "tray" is
// configured and a first bar exists, and called at each point where the tray takes part:
//
//   start-up        Tray(config.modules.tray), before the registry, whose factory table makes
//                   "tray" with module(); after it start_xembed(connection, first bar window,
//                   is_bar_window)
//   main loop       on entry start_status_notifier(); poll status_notifier_fd() (when >= 0)
//                   and call handle_status_notifier_events() when it is readable; on every
//                   tick refresh_status_notifier(whether a second has passed since it read all)
//   X events        handle_event(event) for every event but a bar window's DestroyNotify
//   frame, bar 1    place(tray block, bar height) once the blocks are laid out, before they are
//                   rendered; draw_status_icons(cr, tray block) after them (no tray block in the
//                   frame: neither)
//   button press    on the first bar, a press inside a drawn status icon's slot:
//                   click_status_icon(its key, button, root x, root y)
//   reload          configure(new config.modules.tray, whether "tray" is still in the lists),
//                   and the new registry takes module() again
//   monitor change  nothing: the first bar's window, which embeds the icons, must stay the same
//                   window for the tray's whole life (it is moved and resized, never replaced)
//   end             release(), or destroying the tray: icons back to the root window
//
// Calls that return true ask for a redraw. The XEmbed ones (handle_event) change the tray
// block's width when they change anything visible, so an ordinary frame follows them; the
// StatusNotifierItem ones may change only the icons' pixels, so their frame must be drawn whole.
//
// Two kinds of icons share the tray block: XEmbed icons, docked as child windows of the first
// bar's window through the system-tray selection, and StatusNotifierItem icons, drawn into the
// first bar's frame after them. The block exists while either kind is present, also when the
// selection could not be had. One tray record sizes the block, its width and every icon's slot.
//
// Main thread only.

#include <cairo.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "modules/tray/icons/icons.hpp"
#include "modules/tray/sni/item.hpp"
#include "modules/tray/sni/status_notifier_tray.hpp"
#include "modules/tray/tray_geometry.hpp"
#include "modules/tray/tray_manager.hpp"
#include "modules/tray/tray_state.hpp"
#include "x11/connection.hpp"

namespace vindle::test {
struct TrayProbe;
}  // namespace vindle::test

namespace vindle::modules::tray {

// One StatusNotifierItem icon drawn into a frame: the item's key, and the slot it fills.
struct DrawnStatusIcon {
  std::string key;
  IconSlot slot;
  bool operator==(const DrawnStatusIcon&) const = default;
};

class Tray {
 public:
  using OwnWindowTest = TrayManager::OwnWindowTest;

  // A tray with the record `config` and no icon yet.
  explicit Tray(const config::TrayConfig& config);

  Tray(Tray&&) noexcept = default;
  Tray& operator=(Tray&&) noexcept = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  // Releases (see release()).
  ~Tray();

  // Makes the XEmbed tray manager, which embeds icons into `first_bar` and refuses dock requests
  // for windows `is_bar_window` accepts (the daemon keeps that test current as bars come and
  // go), and takes the system-tray selection. Its failures only warn ("Failed to create
  // TrayManager", "Failed to acquire system tray selection (another tray running?)"): the tray
  // then shows no XEmbed icons for its whole life. INFO "System tray initialized" on success.
  // Once, at start-up.
  void start_xembed(const x11::Connection& connection, xcb_window_t first_bar,
                    OwnWindowTest is_bar_window);

  // The module that stands for the tray in the registry: its block reserves the room the icons
  // need. It follows the tray for as long as it lives, through every change of its record.
  std::unique_ptr<Module> module() const;

  // A reload: `config` becomes the tray record of the block, its width and every icon's slot
  // (the icons sit where a start with it would put them); `shown` false hides the icons (the
  // XEmbed windows are unmapped, no item icon is drawn) while the selection and the watcher stay,
  // true shows them again.
  void configure(const config::TrayConfig& config, bool shown);

  // Takes an X event of the daemon's connection, errors included: dock requests and balloon
  // messages (ClientMessage), icons docked, unmapped, mapped, destroyed, moved elsewhere or
  // resized (ReparentNotify, UnmapNotify, MapNotify, DestroyNotify, ConfigureNotify), dock
  // requests refused (errors), the loss of the selection to another tray (SelectionClear), that
  // tray's end (DestroyNotify) and taking the selection back (PropertyNotify). True when the bar
  // should be redrawn. Other events return false.
  bool handle_event(const xcb_generic_event_t& event);

  // Frame drawing on the first bar: the layout put the "tray" block at `block` in a bar
  // `bar_height` pixels high. The docked icons line up from the block's left edge plus the left
  // padding, each centred in its slot, the slots centred in the bar's height; only icons whose
  // place changed are moved, so a frame that moves nothing sends nothing to the X server.
  void place(const TrayBlock& block, double bar_height);

  // The orderly end: hands the docked icons back to the root window and gives up the selection,
  // then leaves the session bus (the watcher's name goes with the connection). Also done when
  // the tray is destroyed.
  void release();

  // StatusNotifierItem icons: the session-bus watcher and host (sni::StatusNotifierTray). Until
  // start_status_notifier, and when it could not start, there is no item. After every call that
  // may change the items the tray block makes room for exactly as many as there are.
  //
  // Entering the main loop: connects to the session bus, starts the watcher and the host, and
  // takes the items already registered. Every failure only warns. Once; later calls do nothing.
  void start_status_notifier();
  // A descriptor the main loop polls for item registrations, unregistrations and the loss of
  // the bus; -1 while none can come.
  int status_notifier_fd() const;
  // Takes the registrations and unregistrations that are ready; true: draw a whole frame.
  bool handle_status_notifier_events();
  // On every tick: takes the items' answers and changes that came, and the icons prepared off
  // the main thread since; with `read_all` (once a second) reads every item again, without
  // waiting. True: draw a whole frame. An item whose new icon must be prepared off the main
  // thread first asks for no frame until it is ready: one frame shows the new icon, none
  // repeats the old one before it.
  bool refresh_status_notifier(bool read_all);
  // Frame drawing on the first bar, after the blocks were rendered: draws the item icons into
  // `cr`, in the slots after the mapped XEmbed icons of `block`, and returns where it drew each
  // one. Icons are prepared (looked up, decoded, scaled) once per change of an item's icon, not
  // per frame, and what takes time off the main thread (the item shows its previous icon or its
  // fall-back meanwhile); the prepared icons of items no longer drawn are dropped.
  std::vector<DrawnStatusIcon> draw_status_icons(cairo_t* cr, const TrayBlock& block);
  // A press on the icon drawn for the item `key`, at the root position (root_x, root_y): button
  // 1 activates the item, 2 activates it the secondary way, 3 asks for its context menu, 4 and 5
  // scroll it; an item that has gone does nothing. The item's reply is not waited for.
  void click_status_icon(const std::string& key, std::uint8_t button, std::int16_t root_x,
                         std::int16_t root_y);

 private:
  friend struct test::TrayProbe;

  // After the items may have changed: the block's room follows their number, and without items
  // no prepared icon is kept.
  void follow_status_items();
  // How many item icons the tray block makes room for, after the XEmbed icons.
  void set_status_icon_count(std::size_t count);
  // After the items changed: asks for the icons the next frame draws; true when that frame
  // would differ from the last (items come, go or move, or an icon shown changes now).
  bool status_icons_change();

  // What the block is made from; shared with the modules made by module().
  std::shared_ptr<TrayState> state_;
  std::unique_ptr<TrayManager> manager_;
  // Behind a pointer: it is neither movable nor copyable, and the tray is movable.
  std::unique_ptr<sni::StatusNotifierTray> status_notifier_;
  bool status_notifier_started_ = false;
  icons::IconCache icons_;
  // The items whose icons the last frame drew, in its order.
  std::vector<std::string> drawn_keys_;
};

}  // namespace vindle::modules::tray
