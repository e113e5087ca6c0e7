/*
 * Turns xcb failures into Error values with readable text. check_connection is the guard to call
 * after sending requests and throws only for a broken connection, while reply_error picks the best
 * explanation for a reply that did not come.
 */
#include "x11/xcb_error.hpp"

#include <fmt/format.h>

namespace vindle::x11 {

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "X11 connection broken (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "X11 connection closed: extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "X11 connection closed: out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "X11 connection closed: request longer than the server accepts";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "X11 connection closed: invalid display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "X11 connection closed: the display has no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED:
      return "X11 connection closed: file descriptor passing failed";
    default:
      return fmt::format("X11 connection error {}", code);
  }
}

// Call it only on a failed connection: with code 0 the text would be "X11 connection error 0".
Error connection_error(xcb_connection_t* c) {
  return Error(connection_error_text(xcb_connection_has_error(c)));
}

// Reads the state libxcb has recorded, without a round trip.
void check_connection(xcb_connection_t* c) {
  if (xcb_connection_has_error(c) != 0) throw connection_error(c);
}

Error protocol_error(const xcb_generic_error_t& e) {
  return Error(
      fmt::format("X11 error {} (major {}, minor {})", e.error_code, e.major_code, e.minor_code));
}

Error reply_error(xcb_connection_t* c, const xcb_generic_error_t* e) {
  // The server's own error is the most specific cause, so it wins over the connection state. `e`
  // is only read; freeing it stays with the caller.
  if (e != nullptr) return protocol_error(*e);
  if (xcb_connection_has_error(c) != 0) return connection_error(c);
  return Error("X11 request got no reply");
}

}  // namespace vindle::x11
