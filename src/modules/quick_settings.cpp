#include "modules/quick_settings.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/peer.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::modules {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSuccessMarker = R"("success":true)";
constexpr std::string_view kVisibleKey = R"("visible":)";

// Why an exchange failed: the error text as the module reports it.
struct ExchangeFailure {
  std::string text;
};

ExchangeFailure connect_failure(std::string_view cause) {
  return {fmt::format("Failed to connect: {}", cause)};
}
ExchangeFailure send_failure(std::string_view cause) {
  return {fmt::format("Failed to send: {}", cause)};
}
ExchangeFailure read_failure(std::string_view cause) {
  return {fmt::format("Failed to read response: {}", cause)};
}

// Milliseconds left until `deadline`, rounded up so a wait never ends early; 0 once it passed.
int millis_left(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = millis_left(deadline);
    if (left == 0) return false;
    pollfd pfd{fd, events, 0};
    const int n = ::poll(&pfd, 1, left);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the next call reports the error
  }
}

// A connect waits when the listener's backlog is full; the send time-out bounds that wait.
bool bound_connect_wait(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Connects to the panel daemon's socket. The fallback directory is shared by every user, so only
// a daemon of ours (or root's) is believed.
UniqueFd connect_panel(const std::filesystem::path& path, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path that does not fit is refused: cut short, it could name another socket.
  if (text.size() >= sizeof address.sun_path) throw connect_failure(os_error_text(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.data(), text.size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw connect_failure(os_error_text(errno));
  if (!bound_connect_wait(fd.get(), deadline)) throw connect_failure(os_error_text(ETIMEDOUT));
  if (retry_eintr([&] {
        return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }) != 0) {
    // A wait cut off by the time-out reports EAGAIN, which reads oddly for a connect.
    throw connect_failure(os_error_text(errno == EAGAIN ? ETIMEDOUT : errno));
  }
  const auto peer = peer_uid(fd.get());
  if (!peer) throw connect_failure(os_error_text(errno));
  if (*peer != ::geteuid() && *peer != 0) {
    throw connect_failure(fmt::format("socket is served by another user (uid {})", *peer));
  }
  return fd;
}

void send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a daemon that hung up gives EPIPE rather than a signal.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw send_failure(os_error_text(errno));
    if (!wait_ready(fd, POLLOUT, deadline)) throw send_failure(os_error_text(ETIMEDOUT));
  }
}

// One line up to and including its line feed, or up to the end of the stream.
std::string read_reply_line(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw read_failure(os_error_text(errno));
      if (!wait_ready(fd, POLLIN, deadline)) throw read_failure(os_error_text(ETIMEDOUT));
      continue;
    }
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t end = chunk.find('\n');
    const std::string_view part =
        chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1);
    // Checked before growing: a peer cannot make the bar hold more than the limit.
    if (line.size() + part.size() > kMaxPanelReply) {
      throw read_failure(fmt::format("reply longer than {} bytes", kMaxPanelReply));
    }
    line.append(part);
    if (end != std::string_view::npos) break;
  }
  if (!utf8::is_valid(line)) throw read_failure("reply is not valid UTF-8");
  return line;
}

std::string request_line(std::string_view command, std::int32_t x, std::int32_t y) {
  if (command == "status") return "{\"command\":\"status\"}\n";
  if (command == "toggle")
    return fmt::format("{{\"command\":\"toggle\",\"x\":{},\"y\":{}}}\n", x, y);
  throw ExchangeFailure{fmt::format("Unknown command: {}", command)};
}

// The visible flag of a reply, matched as text rather than parsed.
PanelResult visible_from_reply(std::string_view line) {
  if (line.find(kSuccessMarker) == std::string_view::npos) return std::string("Command failed");
  const std::size_t key = line.find(kVisibleKey);
  if (key == std::string_view::npos) {
    spdlog::debug("No visible field in response");
    return false;
  }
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
  const auto deadline = Clock::now() + kPanelExchangeTimeout;
  try {
    const std::filesystem::path path = pelmora_socket_path();
    if (!path_exists(path)) return std::string("pelmora daemon not running");
    const UniqueFd fd = connect_panel(path, deadline);
    send_all(fd.get(), request_line(command, x, y), deadline);
    const std::string line = read_reply_line(fd.get(), deadline);
    spdlog::debug("pelmora response: {}", trim(line));
    return visible_from_reply(line);
  } catch (ExchangeFailure& failure) {
    return std::move(failure.text);
  }
}

bool pelmora_reachable() {
  const std::filesystem::path path = pelmora_socket_path();
  if (!path_exists(path)) return false;
  try {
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
    spdlog::warn("Failed to toggle panel: {}", *error);
    return;
  }
  visible_ = std::get<bool>(result);
  spdlog::info("Quick settings panel visible={} at ({}, {})", visible_, x, y);
}

}  // namespace vindle::modules
