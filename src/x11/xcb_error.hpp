#pragma once

// How failures of the X protocol client read in messages.

#include <xcb/xcb.h>

#include <string>

#include "util/error.hpp"

namespace vindle::x11 {

// A sentence for an xcb connection error code (xcb_connection_has_error).
std::string connection_error_text(int code);

// An Error describing why `c` is unusable; call only when xcb_connection_has_error(c) != 0.
Error connection_error(xcb_connection_t* c);

// Throws connection_error(c) when the connection has failed: the only way an unchecked request
// can fail to be sent.
void check_connection(xcb_connection_t* c);

// An Error for an error reply of the server: "X11 error {code} (major {}, minor {})".
Error protocol_error(const xcb_generic_error_t& e);

// The error of a failed xcb_*_reply call: the server's error when it sent one, else the
// connection's.
Error reply_error(xcb_connection_t* c, const xcb_generic_error_t* e);

}  // namespace vindle::x11
