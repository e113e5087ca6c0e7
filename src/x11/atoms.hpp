#pragma once

#include <xcb/xcb.h>

#include <span>
#include <string_view>
#include <vector>

namespace vindle::x11 {

// The atoms the bar needs, interned once per connection. The fields follow the order in which
// they are interned (atoms.cpp holds the one list of names). The tray reads its selection of
// screen 0, its opcode and MANAGER from here and interns only the tray atoms this list lacks.
// Nothing reads the three desktop atoms yet.
struct Atoms {
  xcb_atom_t net_wm_window_type = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_dock = XCB_ATOM_NONE;
  xcb_atom_t net_wm_strut = XCB_ATOM_NONE;
  xcb_atom_t net_wm_strut_partial = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state_sticky = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state_above = XCB_ATOM_NONE;
  xcb_atom_t wm_name = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t wm_class = XCB_ATOM_NONE;
  xcb_atom_t net_number_of_desktops = XCB_ATOM_NONE;  // read by nothing yet
  xcb_atom_t net_current_desktop = XCB_ATOM_NONE;     // read by nothing yet
  xcb_atom_t net_desktop_names = XCB_ATOM_NONE;       // read by nothing yet
  xcb_atom_t net_active_window = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_opacity = XCB_ATOM_NONE;
  xcb_atom_t net_system_tray_s0 = XCB_ATOM_NONE;
  xcb_atom_t net_system_tray_opcode = XCB_ATOM_NONE;
  xcb_atom_t manager = XCB_ATOM_NONE;

  // The list above, interned in one batch (intern_atoms).
  static Atoms intern(xcb_connection_t* c);

  bool operator==(const Atoms&) const = default;
};

// Interns `names` in one batch: sends every InternAtom request first, then collects the replies
// in the same order. The first failure is thrown; the replies still outstanding are discarded.
std::vector<xcb_atom_t> intern_atoms(xcb_connection_t* c, std::span<const std::string_view> names);

}  // namespace vindle::x11
