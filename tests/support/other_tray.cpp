/*
 * Acts as a rival tray over its own X connection, with one unmapped window serving both as
 * selection owner and as parent of the icons it takes. The constructor prepares the window and the
 * selection atom that take() needs. Dock requests then arrive as events for dock_requests() to
 * collect, embed() records each icon, and give_up() works through that record. These state changes
 * end in sync(), so the server has handled them before the test goes on.
 */
#include "support/other_tray.hpp"

#include <stdexcept>

#include "support/tray_clients.hpp"
#include "support/x_inspect.hpp"

namespace vindle::test {

OtherTray::OtherTray(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
  xcb_connection_t* c = conn_.get();
  if (xcb_connection_has_error(c) != 0) throw std::runtime_error("cannot connect");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  root_ = screen->root;
  window_ = xcb_generate_id(c);
  // Unmapped: what it embeds is not seen, which does not matter here.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 100, 20, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  selection_ = intern_atom(c, "_NET_SYSTEM_TRAY_S0");
  sync();
}

void OtherTray::take() {
  xcb_connection_t* c = conn_.get();
  xcb_set_selection_owner(c, window_, selection_, XCB_CURRENT_TIME);
  send_client_message(c, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, root_, intern_atom(c, "MANAGER"),
                      {XCB_CURRENT_TIME, selection_, window_, 0, 0});
  sync();
}

std::vector<xcb_window_t> OtherTray::dock_requests() {
  xcb_connection_t* c = conn_.get();
  const xcb_atom_t opcode = intern_atom(c, "_NET_SYSTEM_TRAY_OPCODE");
  std::vector<xcb_window_t> requested;
  while (x11::EventPtr event{xcb_poll_for_event(c)}) {
    // The mask drops the top bit, which is set on events made by SendEvent: a client message, type
    // 33, arrives as 161. Events of other types are discarded here.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
    const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(*event);
    if (message.type == opcode && message.data.data32[1] == 0) {
      requested.push_back(message.data.data32[2]);
    }
  }
  return requested;
}

void OtherTray::embed(xcb_window_t icon) {
  xcb_reparent_window(conn_.get(), icon, window_, 0, 0);
  embedded_.push_back(icon);
  sync();
}

void OtherTray::give_up() {
  xcb_connection_t* c = conn_.get();
  for (const xcb_window_t icon : embedded_) {
    // Unmapped first, because reparenting a mapped window maps it again and would show the icon on
    // the root window.
    xcb_unmap_window(c, icon);
    xcb_reparent_window(c, icon, root_, 0, 0);
  }
  embedded_.clear();
  xcb_set_selection_owner(c, XCB_NONE, selection_, XCB_CURRENT_TIME);
  sync();
}

// conn_ is null afterwards, so no method that talks to the server may follow.
void OtherTray::quit() { conn_.reset(); }

void OtherTray::sync() {
  xcb_flush(conn_.get());
  round_trip(conn_.get());
}

}  // namespace vindle::test
