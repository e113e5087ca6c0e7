#include "support/scripted_socket_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vindle::test {
namespace {

sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

int bound_socket(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = unix_address(path);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot bind " + path.string() + ": " + std::strerror(err));
  }
  return fd;
}

// Waits for `events` on `fd`; false when the stop eventfd fired or the wait failed.
bool wait_for(int fd, short events, int stop) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && !(fds[1].revents & POLLIN);
  }
}

// Sleeps for `time`; false when the stop eventfd fired first.
bool sleep_unless_stopped(int stop, std::chrono::milliseconds time) {
  pollfd fd{stop, POLLIN, 0};
  return poll(&fd, 1, static_cast<int>(time.count())) == 0;
}

// Reads from `fd` into `into` until a line feed (when `one_line`) or the end of the stream.
void read_from(int fd, int stop, std::string& into, bool one_line) {
  char buffer[4096];
  while (wait_for(fd, POLLIN, stop)) {
    const ssize_t n = recv(fd, buffer, one_line ? 1 : sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
    if (one_line && buffer[0] == '\n') return;
  }
}

// Sends `bytes` (one at a time after `gap` when `gap` is set); false once the client is gone.
bool send_to(int fd, int stop, std::string_view bytes, std::chrono::milliseconds gap) {
  while (!bytes.empty()) {
    // The pause is the script itself (a slow daemon), cut short only by the server's end.
    if (gap.count() > 0 && !sleep_unless_stopped(stop, gap)) return false;
    if (!wait_for(fd, POLLOUT, stop)) return false;
    const std::size_t size = gap.count() > 0 ? 1 : bytes.size();
    const ssize_t n = send(fd, bytes.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

ScriptedSocketServer::ScriptedSocketServer(std::filesystem::path path, ServerScript script)
    : path_(std::move(path)), script_(std::move(script)) {
  listener_ = bound_socket(path_);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0 || listen(listener_, 8) != 0) {
    close(listener_);
    if (stop_ >= 0) close(stop_);
    std::filesystem::remove(path_);
    throw std::runtime_error("cannot listen on " + path_.string());
  }
  thread_ = std::thread([this] { serve(); });
}

ScriptedSocketServer::~ScriptedSocketServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(stop_, &one, sizeof one);
  thread_.join();
  close(listener_);
  close(stop_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void ScriptedSocketServer::serve() {
  while (wait_for(listener_, POLLIN, stop_)) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    close(connection);
  }
}

void ScriptedSocketServer::handle(int connection) {
  std::string received;
  switch (script_.kind) {
    case ServerScript::Kind::CloseAtOnce:
      break;
    case ServerScript::Kind::Silent:
      read_from(connection, stop_, received, false);
      break;
    case ServerScript::Kind::Reply:
      read_from(connection, stop_, received, true);
      if (send_to(connection, stop_, script_.reply, script_.gap)) {
        shutdown(connection, SHUT_WR);  // the end of the stream, for replies without a line feed
        read_from(connection, stop_, received, false);
      }
      break;
  }
  std::lock_guard lock(mutex_);
  transcripts_.push_back(std::move(received));
  finished_.notify_all();
}

std::vector<std::string> ScriptedSocketServer::transcripts(std::size_t count,
                                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  finished_.wait_for(lock, timeout, [&] { return transcripts_.size() >= count; });
  return transcripts_;
}

void make_stale_socket(const std::filesystem::path& path) { close(bound_socket(path)); }

}  // namespace vindle::test
