/*
 * Serves a Unix socket from a background thread that plays one fixed script to each client and
 * keeps what the client sent. serve() accepts connections one after another, handle() plays the
 * script and stores the transcript, and transcripts() lets the test thread wait for it. The mutex
 * guards the transcript list shared by the two threads. Every wait also watches the stop signal,
 * so the destructor can end the thread in the middle of a script.
 */
#include "support/scripted_socket_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "util/stop_signal.hpp"

namespace vindle::test {
namespace {

sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  // The size must stay below that of sun_path, so that the zeroed array keeps a terminating NUL.
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// The caller owns the returned descriptor and the socket file that bind created.
int bound_socket(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = unix_address(path);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot bind " + path.string() + ": " + std::strerror(err));
  }
  return fd;
}

// Waits for `events` on `fd`; false when the server must end.
bool wait_for(int fd, short events, const StopSignal& stop) {
  return wait_ready(fd, events, std::nullopt, &stop) == Wait::Ready;
}

// Reads from `fd` into `into` until a line feed (when `one_line`) or the end of the stream.
void read_from(int fd, const StopSignal& stop, std::string& into, bool one_line) {
  char buffer[4096];
  while (wait_for(fd, POLLIN, stop)) {
    // Line mode reads single bytes, so nothing after the line feed is taken from the socket; a
    // later call still finds it.
    const ssize_t n = recv(fd, buffer, one_line ? 1 : sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
    if (one_line && buffer[0] == '\n') return;
  }
}

// Sends `bytes` (one at a time after `gap` when `gap` is set); false once the client is gone.
bool send_to(int fd, const StopSignal& stop, std::string_view bytes,
             std::chrono::milliseconds gap) {
  while (!bytes.empty()) {
    // The pause is the script itself (a slow daemon), cut short only by the server's end.
    if (gap.count() > 0 && stop.wait_for(gap)) return false;
    if (!wait_for(fd, POLLOUT, stop)) return false;
    // With a gap, "ok\n" goes out in three sends, each after its own pause.
    const std::size_t size = gap.count() > 0 ? 1 : bytes.size();
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // test process. MSG_DONTWAIT keeps a full buffer from blocking where the stop signal is not
    // seen.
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
  if (listen(listener_, 8) != 0) {
    // The destructor does not run when the constructor throws, so the descriptor and the socket
    // file are cleaned up here.
    close(listener_);
    std::filesystem::remove(path_);
    throw std::runtime_error("cannot listen on " + path_.string());
  }
  // Started last, since serve() uses the listener. Clients can connect once listen has succeeded,
  // even before the thread accepts them.
  thread_ = start_stoppable([this](const StopSignal& stop) { serve(stop); });
}

ScriptedSocketServer::~ScriptedSocketServer() {
  thread_.request_stop();
  // The thread must have ended before the listener closes, because serve() still polls and accepts
  // on it.
  thread_.join();
  close(listener_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void ScriptedSocketServer::serve(const StopSignal& stop) {
  while (wait_for(listener_, POLLIN, stop)) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection, stop);
    close(connection);
  }
}

void ScriptedSocketServer::handle(int connection, const StopSignal& stop) {
  std::string received;
  switch (script_.kind) {
    case ServerScript::Kind::CloseAtOnce:
      break;
    case ServerScript::Kind::Silent:
      read_from(connection, stop, received, false);
      break;
    case ServerScript::Kind::Reply:
      read_from(connection, stop, received, true);
      if (send_to(connection, stop, script_.reply, script_.gap)) {
        shutdown(connection, SHUT_WR);  // the end of the stream, for replies without a line feed
        // After the half-close the client can still send; this collects the rest until it closes
        // its side.
        read_from(connection, stop, received, false);
      }
      break;
  }
  std::lock_guard lock(mutex_);
  // Each handled connection adds one transcript, an empty one for CloseAtOnce, so the count
  // matches the connections served.
  transcripts_.push_back(std::move(received));
  finished_.notify_all();
}

std::vector<std::string> ScriptedSocketServer::transcripts(std::size_t count,
                                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // On a timeout the result holds fewer than `count` transcripts; it can also hold more, as the
  // whole list is returned.
  finished_.wait_for(lock, timeout, [&] { return transcripts_.size() >= count; });
  return transcripts_;
}

// Closing the socket does not remove its file, so the path stays behind with nobody listening and
// connecting to it is refused.
void make_stale_socket(const std::filesystem::path& path) { close(bound_socket(path)); }

}  // namespace vindle::test
