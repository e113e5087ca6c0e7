#pragma once

// Owning pointers for what libxcb hands out: replies, events and errors are malloc'ed and must be
// freed; a connection must be disconnected, also when connecting failed.

#include <xcb/xcb.h>

#include "util/handle.hpp"

namespace vindle::x11 {

// A reply, as returned by an xcb_*_reply function.
template <class T>
using Reply = MallocHandle<T>;

using EventPtr = MallocHandle<xcb_generic_event_t>;
using ErrorPtr = MallocHandle<xcb_generic_error_t>;

// Sole owner of a protocol connection.
using XcbConnectionPtr = Handle<xcb_connection_t, xcb_disconnect>;

}  // namespace vindle::x11
