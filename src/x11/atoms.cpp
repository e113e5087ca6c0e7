/*
 * Turns atom names into the server's numeric ids with a single wait for the whole batch rather
 * than one round trip per name. Atoms::intern takes the names out of kAtoms, passes them to
 * intern_atoms and stores each result through the member pointer that stands beside its name. The
 * position in the list is the only link between a name, its request and its field, so the order
 * must be kept throughout.
 */
#include "x11/atoms.hpp"

#include <array>
#include <utility>

#include "x11/xcb_error.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::x11 {
namespace {

// The one list of atom names, in the order they are interned.
constexpr std::array<std::pair<const char*, xcb_atom_t Atoms::*>, 19> kAtoms = {{
    {"_NET_WM_WINDOW_TYPE", &Atoms::net_wm_window_type},
    {"_NET_WM_WINDOW_TYPE_DOCK", &Atoms::net_wm_window_type_dock},
    {"_NET_WM_STRUT", &Atoms::net_wm_strut},
    {"_NET_WM_STRUT_PARTIAL", &Atoms::net_wm_strut_partial},
    {"_NET_WM_STATE", &Atoms::net_wm_state},
    {"_NET_WM_STATE_STICKY", &Atoms::net_wm_state_sticky},
    {"_NET_WM_STATE_ABOVE", &Atoms::net_wm_state_above},
    {"WM_NAME", &Atoms::wm_name},
    {"_NET_WM_NAME", &Atoms::net_wm_name},
    {"WM_CLASS", &Atoms::wm_class},
    {"_NET_NUMBER_OF_DESKTOPS", &Atoms::net_number_of_desktops},
    {"_NET_CURRENT_DESKTOP", &Atoms::net_current_desktop},
    {"_NET_DESKTOP_NAMES", &Atoms::net_desktop_names},
    {"_NET_ACTIVE_WINDOW", &Atoms::net_active_window},
    {"UTF8_STRING", &Atoms::utf8_string},
    {"_NET_WM_WINDOW_OPACITY", &Atoms::net_wm_window_opacity},
    {"_NET_SYSTEM_TRAY_S0", &Atoms::net_system_tray_s0},
    {"_NET_SYSTEM_TRAY_OPCODE", &Atoms::net_system_tray_opcode},
    {"MANAGER", &Atoms::manager},
}};

}  // namespace

std::vector<xcb_atom_t> intern_atoms(xcb_connection_t* c, std::span<const std::string_view> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const auto name : names) {
    // The 0 is only_if_exists: the server creates a name it does not know yet instead of answering
    // with no atom.
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    xcb_generic_error_t* raw_error = nullptr;
    // The first of these calls flushes the requests and waits; later replies have often arrived by
    // then.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], &raw_error));
    ErrorPtr error(raw_error);
    if (!reply) {
      // Cookies up to `i` are used up. Without the discard, xcb would keep the later replies
      // queued on the connection, where nobody would collect them.
      for (std::size_t j = i + 1; j < names.size(); ++j) {
        xcb_discard_reply(c, cookies[j].sequence);
      }
      // `error` is null when the connection broke instead of the server refusing the request, so
      // `c` is passed as well.
      throw reply_error(c, error.get());
    }
    atoms.push_back(reply->atom);
  }
  return atoms;
}

// A failure in intern_atoms leaves by exception, so a partly filled Atoms is not returned.
Atoms Atoms::intern(xcb_connection_t* c) {
  std::array<std::string_view, kAtoms.size()> names;
  for (std::size_t i = 0; i < kAtoms.size(); ++i) names[i] = kAtoms[i].first;
  const auto interned = intern_atoms(c, names);
  Atoms atoms;
  for (std::size_t i = 0; i < kAtoms.size(); ++i) atoms.*(kAtoms[i].second) = interned[i];
  return atoms;
}

}  // namespace vindle::x11
