#pragma once

// The control socket server. A listener thread accepts connections on the socket; each
// connection gets a thread of its own that reads one request line, answers "status" itself,
// queues every other command into the daemon's command channel and writes one reply line. The
// daemon drains the channel on its tick.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "ipc/protocol.hpp"
#include "util/channel.hpp"
#include "util/error.hpp"
#include "util/file_identity.hpp"

namespace vindle::ipc {

using CommandSender = Sender<Command>;
using CommandReceiver = Receiver<Command>;

struct IpcServerOptions {
  // How long a client has, from being accepted, to send its whole request line.
  std::chrono::milliseconds read_timeout{5000};
  // Clients served at once; further connections wait in the socket's backlog.
  std::size_t max_clients = 32;
  // Longest request line, newline not counted.
  std::size_t max_line = 64 * 1024;
  // Starts the thread that serves one connection. Tests replace it to refuse thread starts.
  std::function<std::jthread(std::function<void()>)> start_client_thread = [](auto body) {
    return std::jthread(std::move(body));
  };
};

// A daemon serving a control socket: a process of our own user that accepts connections on it.
struct ServingDaemon {
  std::optional<pid_t> pid;  // nothing when it cannot be told (the socket's backlog is full)
};

// The daemon serving the socket at `path` now; nothing when there is no socket, when nobody
// listens on it (one left by a daemon that ended) or when another user's process does.
std::optional<ServingDaemon> serving_daemon(const std::filesystem::path& path);

// IpcServer::start() found a daemon serving the socket: it is left as it is.
class SocketServed : public Error {
 public:
  explicit SocketServed(ServingDaemon daemon);
  const ServingDaemon& daemon() const { return daemon_; }

 private:
  ServingDaemon daemon_;
};

class IpcServer {
 public:
  // The server, not listening yet, and the receiving end of its new command channel.
  static std::pair<IpcServer, CommandReceiver> create(IpcServerOptions options = {});

  // "vindle.sock" in XDG_RUNTIME_DIR taken as it is (a relative value included) when that is set,
  // not empty and valid UTF-8, else in our own directory in /tmp (private_tmp_dir). Reads the
  // environment on every call.
  static std::filesystem::path socket_path();

  IpcServer(IpcServer&& other) noexcept;
  IpcServer& operator=(IpcServer&&) = delete;
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;
  // Removes the socket file if it is still there and ends the listener if it still runs.
  ~IpcServer();

  // Binds the socket (mode 0600, replacing a stale socket file) and starts the listener thread.
  // Our directory in /tmp is made when missing and refused when it is not private.
  // Throws SocketServed when a daemon serves the socket already, else Error with the system's
  // description of what failed.
  void start();

  // Removes the socket file and ends the listener thread, which first lets the clients still
  // connected finish their exchange (their reading side is shut down). Meant to be called once
  // the daemon closed its receiving end.
  void stop();

  const std::filesystem::path& path() const { return socket_path_; }

 private:
  IpcServer(std::filesystem::path path, CommandSender sender, IpcServerOptions options);
  void end_listener();
  // Removes the socket file if the path still names the socket we bound; true when removed.
  bool remove_bound_socket();

  std::filesystem::path socket_path_;
  CommandSender sender_;
  std::jthread listener_;
  IpcServerOptions options_;
  // The socket file we bound. Another daemon may have put its own at the path since.
  std::optional<FileIdentity> bound_;
};

}  // namespace vindle::ipc
