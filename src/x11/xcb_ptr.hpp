#pragma once

// Owning pointers for what libxcb hands out: replies, events and errors are malloc'ed and must be
// freed; a connection must be disconnected, also when connecting failed.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vindle::x11 {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

struct DisconnectDeleter {
  void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};

// A reply, as returned by an xcb_*_reply function.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

using EventPtr = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;
using ErrorPtr = std::unique_ptr<xcb_generic_error_t, FreeDeleter>;

// Sole owner of a protocol connection.
using XcbConnectionPtr = std::unique_ptr<xcb_connection_t, DisconnectDeleter>;

}  // namespace vindle::x11
