/*
 * Drives one exchange over a non-blocking Unix stream socket. The constructor connects or throws;
 * the send and receive loops then try the system call first, retry at once on EINTR and go to
 * wait() only when the kernel reports that the call would block. wait() uses the deadline and stop
 * signal stored at construction, so time spent in one call leaves less for the next. A stop comes
 * back as false, while a failed socket call is thrown with its errno.
 */
#include "util/unix_client.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/peer.hpp"

namespace vindle {

UnixClient::UnixClient(const std::filesystem::path& path, Deadline deadline, const StopSignal* stop)
    : deadline_(deadline), stop_(stop) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path that does not fit is refused: cut short, it could name another socket.
  if (text.size() >= sizeof address.sun_path) throw SocketError(ENAMETOOLONG);
  // The size check leaves at least one byte of the zeroed sun_path untouched, so the path stays
  // NUL-terminated: with Linux's 108 bytes, 107 pass and 108 are refused.
  std::memcpy(address.sun_path, text.data(), text.size());

  fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_) throw SocketError(errno);
  // Non-blocking, a Unix socket connects at once or fails with EAGAIN when the backlog is full.
  if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw SocketError(errno);
  }
}

std::optional<uid_t> UnixClient::foreign_peer() const {
  const auto uid = peer_uid(fd_.get());
  if (!uid) throw SocketError(errno);
  if (*uid == ::geteuid() || *uid == 0) return std::nullopt;
  return uid;
}

std::optional<ucred> UnixClient::peer() const { return peer_credentials(fd_.get()); }

bool UnixClient::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      // The kernel may take only part: if it accepts 4 of 10 bytes, the next round sends the
      // remaining 6.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait(POLLOUT)) return false;
    } else if (errno != EINTR) {
      throw SocketError(errno);
    }
  }
  return true;
}

// When this returns false or throws, `data` may already hold the first part of the message.
bool UnixClient::read_exact(char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd_.get(), data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      throw SocketError("unexpected end of file");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait(POLLIN)) return false;
    } else if (errno != EINTR) {
      throw SocketError(errno);
    }
  }
  return true;
}

bool UnixClient::read_line(std::string& line, std::size_t max_bytes) {
  line.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    // The end of the stream also counts as success, so `line` may lack its line feed or be empty.
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait(POLLIN)) return false;
      } else if (errno != EINTR) {
        throw SocketError(errno);
      }
      continue;
    }
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t end = chunk.find('\n');
    const std::string_view part =
        chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1);
    // Checked before growing: a peer cannot make us hold more than the limit.
    if (line.size() + part.size() > max_bytes) {
      // With a limit of 5000, a first chunk of 4096 is kept and a second part of 1000 fails here.
      throw SocketError(fmt::format("reply longer than {} bytes", max_bytes));
    }
    line.append(part);
    if (end != std::string_view::npos) return true;
  }
}

bool UnixClient::wait(short events) {
  switch (wait_ready(fd_.get(), events, deadline_, stop_)) {
    case Wait::Ready:
      return true;
    case Wait::Stopped:
      return false;
    case Wait::TimedOut:
      break;
  }
  throw SocketError(EAGAIN);
}

}  // namespace vindle
