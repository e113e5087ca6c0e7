#pragma once

// Reading X state back in tests, through a connection of the test's own (XServer::connect()).
// Requests of another connection are seen here only once that connection has flushed and its
// server has processed them: call round_trip() on the other connection first.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::test {

// Sends a request and waits for its reply: everything sent before it on `c` has been processed.
void round_trip(xcb_connection_t* c);

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name);
std::string atom_name(xcb_connection_t* c, xcb_atom_t atom);

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;  // the raw value

  // The value as 32-bit items (format 32).
  std::vector<std::uint32_t> items32() const;
};

// The whole value of a window property, or nothing when the window does not have it.
std::optional<Property> read_property(xcb_connection_t* c, xcb_window_t window,
                                      std::string_view name);
void delete_property(xcb_connection_t* c, xcb_window_t window, std::string_view name);

// What the server says about a window.
struct WindowState {
  std::int16_t x = 0;  // relative to the parent
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool override_redirect = false;
  std::uint8_t map_state = XCB_MAP_STATE_UNMAPPED;
  std::uint32_t event_mask = 0;  // the masks every client selects on it, together
};
WindowState window_state(xcb_connection_t* c, xcb_window_t window);

// The colour (0xRRGGBB) of one pixel of a viewable window.
std::uint32_t read_pixel(xcb_connection_t* c, xcb_window_t window, std::int16_t x, std::int16_t y);

// The colours (0xRRGGBB) of a rectangle of a viewable window of depth 24, row by row.
std::vector<std::uint32_t> read_pixels(xcb_connection_t* c, xcb_window_t window, std::int16_t x,
                                       std::int16_t y, std::uint16_t width, std::uint16_t height);

}  // namespace vindle::test
