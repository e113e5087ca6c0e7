#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

namespace vindle::x11 {

class Connection;

// A pixmap on the X server of the root window's depth, freed when the object goes (the request
// is queued; the caller flushes). Move-only.
class Pixmap {
 public:
  // Throws when an id cannot be had or the request cannot be sent.
  Pixmap(const Connection& connection, std::uint16_t width, std::uint16_t height);
  Pixmap(Pixmap&& other) noexcept;
  Pixmap& operator=(Pixmap&& other) noexcept;
  Pixmap(const Pixmap&) = delete;
  Pixmap& operator=(const Pixmap&) = delete;
  ~Pixmap();

  xcb_pixmap_t id() const { return id_; }

 private:
  void release() noexcept;

  std::shared_ptr<xcb_connection_t> connection_;
  xcb_pixmap_t id_ = XCB_NONE;
};

}  // namespace vindle::x11
