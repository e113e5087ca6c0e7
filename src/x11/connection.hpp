#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "x11/atoms.hpp"
#include "x11/monitors.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::x11 {

// The daemon's connection to the X server: the protocol handle, the default screen, the
// interned atoms and the RandR state. Not copyable: the daemon's state owns the one object. The
// XEmbed tray manager issues requests of its own on the same connection and holds only the
// reference-counted protocol handle (`handle()`), so the connection closes when the last of the
// two lets go. Everything runs on the main thread.
class Connection {
 public:
  // Connects to the server named by DISPLAY, or by `display_name` when it is not empty (for
  // tests), interns the atoms and sets RandR up. Throws "Failed to connect to X11 server" or
  // "Failed to intern atoms"; RandR set-up failures are only logged.
  explicit Connection(const std::string& display_name = {});
  ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* raw() const { return conn_.get(); }
  const std::shared_ptr<xcb_connection_t>& handle() const { return conn_; }
  // The default screen's index, as named by DISPLAY.
  std::size_t screen_number() const { return screen_num_; }
  const Atoms& atoms() const { return atoms_; }
  bool randr_available() const { return randr_available_; }
  // The first event code of RandR; 0 when RandR is unavailable.
  std::uint8_t randr_event_base() const { return randr_event_base_; }

  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  std::uint16_t screen_width() const { return screen_->width_in_pixels; }
  std::uint16_t screen_height() const { return screen_->height_in_pixels; }

  // A new resource id; throws when the connection has failed or ran out of ids.
  std::uint32_t generate_id() const;

  // Sends every queued request; throws on failure.
  void flush() const;

  // Lets the socket take `bytes` of requests written at once (a whole frame's PutImage), so that
  // sending them does not wait for the server to read the first part: as far as the system
  // allows (net.core.wmem_max). Nothing is lost when it cannot: the requests go in parts.
  void reserve_send_buffer(std::size_t bytes) const;

  // Selects PropertyChange (alone) on the root window, then flushes; throws on failure.
  void subscribe_to_root_property_changes() const;

  // The active monitors, sorted by x. Throws when RandR is absent, when the screen resources
  // cannot be had ("Failed to get screen resources") or when a request cannot be sent.
  std::vector<MonitorInfo> query_monitors() const;

  // True for RandR's ScreenChangeNotify (synthetic copies too); false without RandR.
  bool is_randr_screen_change(const xcb_generic_event_t& event) const;
  // True for RandR's Notify (CRTC, output or property change); false without RandR.
  bool is_randr_notify(const xcb_generic_event_t& event) const;

  // Event wait, for a poll(2) loop on `file_descriptor()`:
  // - `has_queued_event()` tells whether an event already sits in libxcb's queue (read while
  //   waiting for a reply), where poll(2) cannot see it. Check it before sleeping. It keeps the
  //   event aside, so nothing is lost when another source wins the pass.
  // - `poll_event()` returns the event kept aside, else one already queued or readable from the
  //   socket without blocking, else null. Throws when the connection has failed.
  int file_descriptor() const;
  bool has_queued_event();
  EventPtr poll_event();

 private:
  void init_randr();

  std::shared_ptr<xcb_connection_t> conn_;
  std::size_t screen_num_ = 0;
  Atoms atoms_;
  bool randr_available_ = false;
  std::uint8_t randr_event_base_ = 0;
  const xcb_screen_t* screen_ = nullptr;
  EventPtr pending_;
};

}  // namespace vindle::x11
