#pragma once

// The quick-settings button: opens and closes the panel of the suite's panel daemon (pelmora)
// over its Unix socket, one request line and one reply line per connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "config/types.hpp"
#include "modules/module.hpp"

namespace vindle::modules {

// Every exchange with the panel daemon (connect, request, reply) and every probe runs on the
// main thread; a panel daemon that hangs costs the bar at most this long per exchange.
inline constexpr std::chrono::milliseconds kPanelExchangeTimeout{250};

// The longest reply line read from the panel daemon, line feed included; a longer one fails.
inline constexpr std::size_t kMaxPanelReply = 64 * 1024;

// "pelmora.sock" in XDG_RUNTIME_DIR when that is an absolute path, else in "/tmp". Read anew on
// every call.
std::filesystem::path pelmora_socket_path();

// One exchange: whether the panel is visible, or the error text of the failed exchange.
using PanelResult = std::variant<bool, std::string>;

// Sends `command` ("status", or "toggle" at root position (x, y)) to the panel daemon over a
// connection of its own and reads the visible flag from the reply, which is matched as text:
// it must hold "success":true, and the panel is visible when the first "visible": is followed
// directly by true.
PanelResult send_pelmora_command_at(std::string_view command, std::int32_t x, std::int32_t y);

// True when a panel daemon of ours (or root's) accepts a connection at the socket path; the
// probe connection is closed at once, with nothing sent.
bool pelmora_reachable();

// The button. Its icon shows whether the panel is believed open, its colour also whether the
// panel daemon is there. Buttons 1 and 3 toggle the panel at the pointer; while the panel is
// believed open, every update asks the panel daemon whether it still is.
class QuickSettingsModule final : public Module {
 public:
  explicit QuickSettingsModule(const config::QuickSettingsConfig& config);

  std::string_view name() const override { return "quick_settings"; }
  // Nothing when disabled; else the icon, probing the panel daemon on every call.
  ModuleOutput output() const override;
  std::uint64_t interval() const override { return 5000; }
  // While the panel is believed open, asks for its status; true only when it turned out closed.
  bool update() override;
  void on_click(std::uint8_t button, std::size_t block_index, std::int16_t x,
                std::int16_t y) override;

  // Whether the panel is believed open.
  bool visible() const { return visible_; }

 private:
  bool enabled_;
  std::string icon_;
  std::string icon_active_;
  std::string foreground_;
  std::string active_foreground_;
  bool visible_ = false;
};

}  // namespace vindle::modules
