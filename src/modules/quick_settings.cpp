/*
 * Draws a button for a panel that another process owns, and remembers in one flag whether that
 * panel is believed open. A click sends "toggle", an update sends "status" while the flag is set,
 * and drawing only tests whether the socket accepts a connection. Within an exchange, failures
 * travel as ExchangeFailure exceptions; send_pelmora_command_at turns them into the error text of
 * its result, and pelmora_reachable into false. The flag changes only on an answer from the
 * daemon, so a failed exchange leaves it as it was.
 */
#include "modules/quick_settings.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/unix_client.hpp"
#include "util/utf8.hpp"

namespace vindle::modules {
namespace {

using Clock = std::chrono::steady_clock;

// Both patterns are compared byte for byte, so a reply written with a space after the colon does
// not hold this marker and counts as failed.
constexpr std::string_view kSuccessMarker = R"("success":true)";
constexpr std::string_view kVisibleKey = R"("visible":)";

// Why an exchange failed: the error text as the module reports it.
struct ExchangeFailure {
  std::string text;
};

// Runs one step of an exchange; its failure becomes the error text "{step}: {cause}".
template <class F>
auto step(std::string_view what, F&& body) {
  // The body runs inside the try, and its result, if it has one, is returned by value. An
  // ExchangeFailure thrown by the body itself passes through unchanged.
  try {
    return body();
  } catch (const SocketError& e) {
    // A full backlog, or a wait cut off by the deadline: the panel daemon did not answer in time.
    const bool timed_out = e.code() == EAGAIN;
    throw ExchangeFailure{
        fmt::format("{}: {}", what, timed_out ? os_error_text(ETIMEDOUT) : e.what())};
  } catch (const Error& e) {
    throw ExchangeFailure{fmt::format("{}: {}", what, e.what())};
  }
}

// Any stat failure counts as absent, a directory that may not be searched included. A socket file
// left behind by a dead daemon still passes here and fails only on connecting.
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Connects to the panel daemon's socket. The fallback directory is shared by every user, so only
// a daemon of ours (or root's) is believed.
UnixClient connect_panel(const std::filesystem::path& path, Clock::time_point deadline) {
  return step("Failed to connect", [&] {
    UnixClient client(path, deadline);
    // The owner is checked before the client is handed out, so no request reaches a foreign peer.
    // Thrown inside the step, the refusal gets the same "Failed to connect: " prefix as other
    // connection errors.
    if (const auto uid = client.foreign_peer()) {
      throw SocketError(fmt::format("socket is served by another user (uid {})", *uid));
    }
    return client;
  });
}

// The command is chosen from fixed texts and never copied into the JSON, so nothing needs
// escaping. Doubled braces are fmt's way to write one: x=10, y=5 gives
// {"command":"toggle","x":10,"y":5} and a line feed. "status" ignores the position.
std::string request_line(std::string_view command, std::int32_t x, std::int32_t y) {
  if (command == "status") return "{\"command\":\"status\"}\n";
  if (command == "toggle")
    return fmt::format("{{\"command\":\"toggle\",\"x\":{},\"y\":{}}}\n", x, y);
  throw ExchangeFailure{fmt::format("Unknown command: {}", command)};
}

// The visible flag of a reply, matched as text rather than parsed.
PanelResult visible_from_reply(std::string_view line) {
  // std::string is spelled out so that the result holds the error alternative: a bare literal is a
  // pointer, which converts to bool as well.
  if (line.find(kSuccessMarker) == std::string_view::npos) return std::string("Command failed");
  const std::size_t key = line.find(kVisibleKey);
  // A successful reply without the field means closed, not failed, so after a toggle it clears the
  // module's flag.
  if (key == std::string_view::npos) {
    spdlog::debug("No visible field in response");
    return false;
  }
  // For "visible":true the rest begins with true; any other beginning, a space included, reads as
  // not visible.
  const std::string_view rest = line.substr(key + kVisibleKey.size());
  const bool visible = rest.starts_with("true");
  spdlog::debug("Parsed visible={} from rest={}", visible, utf8::leading_bytes(rest, 10));
  return visible;
}

}  // namespace

std::filesystem::path pelmora_socket_path() {
  std::filesystem::path dir = "/tmp";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    if (std::filesystem::path(runtime).is_absolute()) dir = runtime;
  }
  return dir / "pelmora.sock";
}

PanelResult send_pelmora_command_at(std::string_view command, std::int32_t x, std::int32_t y) {
  // A fixed point in time, not a length per step: what connecting uses up is gone for sending and
  // reading.
  const auto deadline = Clock::now() + kPanelExchangeTimeout;
  try {
    const std::filesystem::path path = pelmora_socket_path();
    if (!path_exists(path)) return std::string("pelmora daemon not running");
    UnixClient client = connect_panel(path, deadline);
    const std::string request = request_line(command, x, y);
    step("Failed to send", [&] { client.send_all(request); });
    std::string line;
    step("Failed to read response", [&] { client.read_line(line, kMaxPanelReply); });
    // Checked before the reply is logged or searched.
    if (!utf8::is_valid(line))
      throw ExchangeFailure{"Failed to read response: reply is not valid UTF-8"};
    spdlog::debug("pelmora response: {}", capped(trim(line)));
    return visible_from_reply(line);
  } catch (ExchangeFailure& failure) {
    return std::move(failure.text);
  }
}

bool pelmora_reachable() {
  const std::filesystem::path path = pelmora_socket_path();
  if (!path_exists(path)) return false;
  try {
    // The returned client is a temporary, destroyed at the end of this statement; that ends the
    // probe.
    connect_panel(path, Clock::now() + kPanelExchangeTimeout);
    return true;
  } catch (const ExchangeFailure&) {
    return false;
  }
}

QuickSettingsModule::QuickSettingsModule(const config::QuickSettingsConfig& config)
    : enabled_(config.enabled),
      icon_(config.icon),
      icon_active_(config.icon_active),
      foreground_(config.foreground),
      active_foreground_(config.active_foreground) {}

ModuleOutput QuickSettingsModule::output() const {
  if (!enabled_) return {};
  render::Color color;
  // An unreachable daemon outranks the flag for the colour but not for the icon: if it dies while
  // the panel is believed open, the active icon is drawn in grey.
  if (!pelmora_reachable()) {
    color = render::Color::from_hex_or("#555555", {0.33, 0.33, 0.33, 1.0});
  } else if (visible_) {
    color = render::Color::from_hex_or(active_foreground_, {0.38, 0.68, 0.93, 1.0});
  } else {
    color = render::Color::from_hex_or(foreground_, {1.0, 1.0, 1.0, 1.0});
  }
  render::BlockStyle style = text_style(color);
  style.min_width = 32.0;
  return ModuleOutput{{render::Block{std::move(style), visible_ ? icon_active_ : icon_}}};
}

bool QuickSettingsModule::update() {
  if (!visible_) return false;
  const PanelResult result = send_pelmora_command_at("status", 0, 0);
  // A failed poll is not logged and keeps the panel believed open, so polling goes on.
  const bool* visible = std::get_if<bool>(&result);
  if (!visible || *visible) return false;
  spdlog::debug("Quick settings sync: panel closed externally");
  visible_ = false;
  return true;
}

void QuickSettingsModule::on_click(std::uint8_t button, std::size_t /*block_index*/, std::int16_t x,
                                   std::int16_t y) {
  spdlog::info("Quick settings on_click: button={}, screen=({}, {})", unsigned{button}, x, y);
  if (button != 1 && button != 3) return;
  const PanelResult result = send_pelmora_command_at("toggle", x, y);
  if (const auto* error = std::get_if<std::string>(&result)) {
    spdlog::warn("Failed to toggle panel: {}", capped(*error));
    return;
  }
  // The flag takes the daemon's answer instead of being inverted, so it comes right even if the
  // panel was opened or closed elsewhere. The error case has returned above, so std::get cannot
  // throw.
  visible_ = std::get<bool>(result);
  spdlog::info("Quick settings panel visible={} at ({}, {})", visible_, x, y);
}

}  // namespace vindle::modules
