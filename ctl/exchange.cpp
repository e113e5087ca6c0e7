#include "exchange.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.hpp"
#include "socket_path.hpp"
#include "unique_fd.hpp"
#include "utf8.hpp"

namespace vindle::ctl {
namespace {

using Clock = std::chrono::steady_clock;

Failure connect_failure(const std::string& path) {
  return Failure("Failed to connect to vindle at " + debug_quote_path(path) +
                 ". Is vindle running?");
}

Failure read_failure() { return Failure("Failed to read response from vindle"); }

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
    if (n < 0 && errno != EINTR) return true;  // let the next call report the error
  }
}

// The blocking time-outs bound the connect itself, which can wait on a full backlog.
void set_timeouts(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) throw os_failure(errno);
  }
}

// A socket under a shared directory can be planted by anyone: only a daemon of ours (or root's)
// is believed.
bool peer_is_trusted(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == 0;
}

UniqueFd connect_to(const std::string& path, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that does not fit is refused: cutting it short could reach another socket.
  if (path.size() >= sizeof address.sun_path) throw connect_failure(path);
  std::memcpy(address.sun_path, path.data(), path.size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throw connect_failure(path);
  set_timeouts(fd.get(), deadline);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw connect_failure(path);
  }
  if (!peer_is_trusted(fd.get())) throw connect_failure(path);
  return fd;
}

void write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a daemon that hung up gives EPIPE here rather than killing the tool.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw os_failure(errno);
    if (!wait_ready(fd, POLLOUT, deadline)) throw os_failure(EAGAIN);
  }
}

std::string read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw read_failure();
      if (!wait_ready(fd, POLLIN, deadline)) throw read_failure();
      continue;
    }
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const auto end = chunk.find('\n');
    line.append(chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1));
    if (line.size() > kMaxReplyLine) throw read_failure();
    if (end != std::string_view::npos) break;
  }
  if (!utf8::is_valid(line)) throw read_failure();
  return line;
}

}  // namespace

std::string exchange(const std::string& path, std::string_view request) {
  const auto deadline = Clock::now() + kExchangeDeadline;
  const UniqueFd fd = connect_to(path, deadline);
  write_all(fd.get(), request, deadline);
  return read_line(fd.get(), deadline);
}

}  // namespace vindle::ctl
