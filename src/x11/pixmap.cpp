/*
 * Ties a server-side pixmap to a C++ object: the constructor allocates the id and queues the
 * creation, and release() queues the freeing, for the destructor and move assignment alike.
 */
#include "x11/pixmap.hpp"

#include <utility>

#include "x11/connection.hpp"
#include "x11/xcb_error.hpp"

namespace vindle::x11 {

Pixmap::Pixmap(const Connection& connection, std::uint16_t width, std::uint16_t height)
    : connection_(connection.handle()), id_(connection.generate_id()) {
  xcb_create_pixmap(connection.raw(), connection.screen().root_depth, id_, connection.root(), width,
                    height);
  check_connection(connection.raw());
}

Pixmap::Pixmap(Pixmap&& other) noexcept
    : connection_(std::move(other.connection_)), id_(std::exchange(other.id_, XCB_NONE)) {}

Pixmap& Pixmap::operator=(Pixmap&& other) noexcept {
  if (this != &other) {
    // The old pixmap must be freed while connection_ is still the one it was created on.
    release();
    connection_ = std::move(other.connection_);
    id_ = std::exchange(other.id_, XCB_NONE);
  }
  return *this;
}

Pixmap::~Pixmap() { release(); }

void Pixmap::release() noexcept {
  // A moved-from object has id XCB_NONE, so its destructor sends nothing.
  if (id_ != XCB_NONE && connection_) xcb_free_pixmap(connection_.get(), id_);
  id_ = XCB_NONE;
}

}  // namespace vindle::x11
