/*
 * Reads atoms, properties, window state and pixels with blocking XCB calls: each helper sends a
 * request, waits for its reply and copies what it needs out before the reply is freed. Errors are
 * not collected, so a failed request shows up as a null reply and becomes an exception. The
 * property helpers turn names into atoms first, which costs one more round trip per call.
 */
#include "support/x_inspect.hpp"

#include <cstring>
#include <stdexcept>

#include "x11/xcb_ptr.hpp"

namespace vindle::test {

using x11::Reply;

void round_trip(xcb_connection_t* c) {
  // GetInputFocus changes nothing on the server. Its reply comes after the requests sent earlier
  // on this connection, since the server handles them in order.
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!reply) throw std::runtime_error("X round trip failed");
}

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name) {
  // The 0 is only_if_exists: an unknown name is created, not answered with XCB_ATOM_NONE.
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) throw std::runtime_error("InternAtom failed");
  return reply->atom;
}

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) throw std::runtime_error("GetAtomName failed");
  // The name in the reply is not null-terminated, so its length must be passed.
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

std::vector<std::uint32_t> Property::items32() const {
  // Whole items only: 10 bytes give 2 items, and the last 2 bytes are dropped.
  std::vector<std::uint32_t> items(bytes.size() / 4);
  std::memcpy(items.data(), bytes.data(), items.size() * 4);
  return items;
}

std::optional<Property> read_property(xcb_connection_t* c, xcb_window_t window,
                                      std::string_view name) {
  const xcb_atom_t atom = intern_atom(c, name);
  // The first 0 keeps the property in place after the read. The length counts 4-byte units, so 1
  // << 20 reads up to 4 MiB.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
  if (!reply) throw std::runtime_error("GetProperty failed");
  // A missing property is a successful reply with type None; a missing window gives no reply and
  // throws above.
  if (reply->type == XCB_ATOM_NONE) return std::nullopt;
  Property p;
  p.type = reply->type;
  p.format = reply->format;
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  return p;
}

void delete_property(xcb_connection_t* c, xcb_window_t window, std::string_view name) {
  xcb_delete_property(c, window, intern_atom(c, name));
  // DeleteProperty has no reply. Waiting here means other connections see the property gone once
  // this returns.
  round_trip(c);
}

WindowState window_state(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  // The window may vanish between the two requests, so both replies are checked.
  if (!geometry || !attributes) throw std::runtime_error("no such window");
  WindowState s;
  s.x = geometry->x;
  s.y = geometry->y;
  s.width = geometry->width;
  s.height = geometry->height;
  s.override_redirect = attributes->override_redirect != 0;
  s.map_state = attributes->map_state;
  s.event_mask = attributes->all_event_masks;
  return s;
}

std::uint32_t read_pixel(xcb_connection_t* c, xcb_window_t window, std::int16_t x, std::int16_t y) {
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u), nullptr));
  if (!image || xcb_get_image_data_length(image.get()) < 4) {
    throw std::runtime_error("GetImage failed (is the window viewable?)");
  }
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
  return pixel & 0xffffff;  // the top byte of a depth-24 pixel is padding
}

std::vector<std::uint32_t> read_pixels(xcb_connection_t* c, xcb_window_t window, std::int16_t x,
                                       std::int16_t y, std::uint16_t width, std::uint16_t height) {
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, width, height, ~0u), nullptr));
  // Widened before multiplying: two 16-bit values would be multiplied as int, which 65535 x 65535
  // overflows.
  const std::size_t count = std::size_t{width} * height;
  if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < count * 4) {
    throw std::runtime_error("GetImage failed (is the window viewable?)");
  }
  // Depth 24 comes as 32 bits per pixel; the top byte is padding.
  std::vector<std::uint32_t> pixels(count);
  std::memcpy(pixels.data(), xcb_get_image_data(image.get()), count * 4);
  for (auto& p : pixels) p &= 0xffffff;
  return pixels;
}

}  // namespace vindle::test
