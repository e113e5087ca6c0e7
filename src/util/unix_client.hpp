#pragma once

// The client end of one exchange over a Unix stream socket, bounded in time and size, for
// clients that run on the main thread (where a hung peer must not freeze the bar) or on a thread
// that must notice a stop. Connecting never waits: a server whose listen backlog is full fails
// at once. Every later wait ends at one deadline, set for the whole exchange.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/stop_signal.hpp"

namespace vindle {

// A failed step of an exchange, with the system's text of it. `code()` is the errno: EAGAIN
// for a full backlog and for a wait that reached the deadline (as a socket time-out reports
// it); 0 for a failure that is not the system's.
class SocketError : public Error {
 public:
  explicit SocketError(int code) : Error(os_error_text(code)), code_(code) {}
  explicit SocketError(std::string message) : Error(std::move(message)) {}
  int code() const { return code_; }

 private:
  int code_ = 0;
};

class UnixClient {
 public:
  // Connects to the socket at `path`. Every wait of the calls below ends at `deadline` (nothing:
  // never) and, when `stop` is given, once it is asked for; `stop` must outlive the client.
  // Throws SocketError.
  UnixClient(const std::filesystem::path& path, Deadline deadline,
             const StopSignal* stop = nullptr);

  // The uid of the server when it is neither ours nor root's, which matters for a socket under
  // a directory that every user can write to; nothing when it is. Throws SocketError when the
  // system cannot tell.
  std::optional<uid_t> foreign_peer() const;
  // The server's process, user and group ids; nothing when the system cannot tell.
  std::optional<ucred> peer() const;
  // The socket, for a poll set of one's own that waits for more than this client; read and
  // write it only through the calls below.
  int fd() const { return fd_.get(); }

  // Each of these returns false when the stop was asked for first. A step that fails or reaches
  // the deadline throws SocketError (Error when the wait itself fails).
  //
  // Writes all of `bytes` (a peer that hung up gives EPIPE, never SIGPIPE).
  bool send_all(std::string_view bytes);
  // Reads exactly `size` bytes; the end of the stream before that is a failure.
  bool read_exact(char* data, std::size_t size);
  // Reads one line into `line`, its line feed included, or everything up to the end of the
  // stream. Bytes after the line feed are dropped; a line longer than `max_bytes` fails before
  // more than that is held.
  bool read_line(std::string& line, std::size_t max_bytes);

 private:
  // Waits for `events`; false on a stop, SocketError(EAGAIN) at the deadline.
  bool wait(short events);

  UniqueFd fd_;
  Deadline deadline_;
  const StopSignal* stop_;
};

}  // namespace vindle
