#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace vindle::x11 {

// The kind of an X event (XCB_EXPOSE, ...), whether the server made it or another client sent
// it (the high bit of the response type marks those); 0 for an error.
inline std::uint8_t event_kind(const xcb_generic_event_t& event) {
  return event.response_type & 0x7f;
}

}  // namespace vindle::x11
