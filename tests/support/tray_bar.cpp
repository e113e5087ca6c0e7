/*
 * Plays the part of the daemon's main loop for a tray under test. Events read from the bar's own
 * connection go to the tray, and a redraw it asks for leads to a new block width and a new
 * placement of the icons. A second connection only reads the server's state, so the methods that
 * inspect windows first call sync() on the bar's connection.
 */
#include "support/tray_bar.hpp"

#include "support/tray_clients.hpp"
#include "support/wait.hpp"
#include "support/x_inspect.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::test {

TrayBar::TrayBar(const std::string& display, const config::TrayConfig& config, bool frames)
    : connection_(display),
      probe_(xcb_connect(display.c_str(), nullptr)),
      frames_(frames),
      icon_size_(static_cast<int>(config.icon_size)) {
  xcb_connection_t* c = connection_.raw();
  // xcb reads these in the order of the mask bits: the background pixel comes before the event
  // mask.
  const std::uint32_t values[] = {connection_.screen().black_pixel,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  window_ = connection_.generate_id();
  second_window_ = connection_.generate_id();
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection_.root(), 0, 0, 600, 32, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_.screen().root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, second_window_, connection_.root(), 600, 0, 300, 32, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_.screen().root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window_);
  connection_.flush();
  // Copied into locals so that the predicate holds the two ids by value and does not refer to this
  // object.
  const xcb_window_t first = window_;
  const xcb_window_t second = second_window_;
  tray_.emplace(config);
  tray_->start_xembed(connection_, window_,
                      [=](xcb_window_t w) { return w == first || w == second; });
}

void TrayBar::move_block(double x) {
  block_.x = x;
  tray_->place(block_, block_.height);
}

int TrayBar::pump() {
  int redraws = 0;
  while (auto event = connection_.poll_event()) {
    if (tray_->handle_event(*event)) {
      ++redraws;
      if (!frames_) continue;
      // The width is read from the module's output after the event was handled, so an icon that
      // came or went is already counted. Without frames the request is only counted.
      block_.width = block_width();
      tray_->place(block_, block_.height);
    }
  }
  // What the tray left queued goes out, as the daemon's main loop sends it before it sleeps.
  connection_.flush();
  return redraws;
}

bool TrayBar::pump_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        // Pumping comes first, so the condition sees the effect of events that have already
        // arrived.
        pump();
        return condition();
      },
      timeout);
}

std::optional<xcb_window_t> TrayBar::wait_embedded(const TrayApp& app, std::size_t count) {
  pump_until([&] { return app.embedded(count).has_value(); });
  // Asked again because the wait may have timed out; the result is then empty.
  return app.embedded(count);
}

double TrayBar::block_width() const {
  const auto output = tray_->module()->output();
  return output.blocks.empty() ? 0.0 : output.blocks.front().style.min_width.value_or(0.0);
}

std::size_t TrayBar::block_spaces() const {
  const auto output = tray_->module()->output();
  return output.blocks.empty() ? 0 : output.blocks.front().text.size();
}

// The server handles one connection's requests in order but promises no order between connections.
// The round trip ensures that the tray's requests are done before probe() looks.
void TrayBar::sync() {
  connection_.flush();
  round_trip(connection_.raw());
}

bool TrayBar::wait_shown(xcb_window_t window) {
  return pump_until([&] {
    sync();
    // A mapped window under an unmapped parent counts as shown too.
    return window_state(probe(), window).map_state != XCB_MAP_STATE_UNMAPPED;
  });
}

std::optional<std::pair<std::int16_t, std::int16_t>> TrayBar::icon_position(xcb_window_t icon) {
  sync();
  // An icon whose parent cannot be read gives an empty optional, which also differs from window_.
  if (parent_window(probe(), icon) != window_) return std::nullopt;
  const auto state = window_state(probe(), icon);
  return std::pair{state.x, state.y};
}

std::optional<std::pair<int, int>> TrayBar::icon_slot(xcb_window_t icon) {
  sync();
  if (parent_window(probe(), icon) != window_) return std::nullopt;
  const auto state = window_state(probe(), icon);
  if (state.width > icon_size_ || state.height > icon_size_) return std::nullopt;
  // Undoes the centring: with slots of 24, an icon 16 wide at x 104 gives 104 - (24 - 16) / 2 =
  // 100.
  return std::pair{state.x - (icon_size_ - state.width) / 2,
                   state.y - (icon_size_ - state.height) / 2};
}

}  // namespace vindle::test
