#include "ipc/server.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <variant>

#include "ipc/request_line.hpp"
#include "ipc/request_reader.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/event_fd.hpp"
#include "util/fd.hpp"
#include "util/peer.hpp"
#include "util/runtime_dir.hpp"
#include "util/stop_signal.hpp"
#include "util/text.hpp"
#include "util/unix_client.hpp"
#include "util/utf8.hpp"

namespace vindle::ipc {
namespace {

using namespace std::chrono_literals;

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a client that went away must not kill the daemon.
    const ssize_t n =
        retry_eintr([&] { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Serves one connection: one request line, one reply. The caller closes the connection.
void handle_client(int fd, const CommandSender& sender, const IpcServerOptions& options) {
  const timeval send_timeout{5, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  const auto request = read_request_line(fd, options.read_timeout, options.max_line);
  if (request.outcome == RequestLine::Outcome::Failed) {
    spdlog::warn("Error reading from IPC client: {}", request.text);
    return;
  }
  if (request.outcome == RequestLine::Outcome::Closed) {
    spdlog::debug("IPC client disconnected");
    return;
  }
  if (!utf8::is_valid(request.text)) {
    spdlog::warn("Error reading from IPC client: stream did not contain valid UTF-8");
    return;
  }
  const auto line = trim(request.text);
  spdlog::debug("IPC received: {}", capped(line));

  Response response;
  auto reading = read_command(line);
  if (auto* fault = std::get_if<CommandFault>(&reading)) {
    spdlog::warn("Invalid IPC command: {}", capped(fault->description));
    response = Response::failure("Invalid command: " + fault->description);
  } else if (auto& command = std::get<Command>(reading); command.kind != CommandKind::Status) {
    if (!sender.send(std::move(command))) {
      response = Response::failure("Failed to send command to daemon");
    }
  }
  write_all(fd, write_response(response));
}

// The client threads of one listener. They are joined by the listener; when it ends it waits
// for the ones still running, shutting down their reading side once a stop was asked for.
class ClientThreads {
 public:
  std::size_t running() {
    std::lock_guard lock(mutex_);
    return clients_.size();
  }

  // Readable once a client thread has ended since the last `clear_ended`.
  int ended_fd() const { return ended_.fd(); }
  void clear_ended() const { ended_.drain(); }

  // Starts a thread serving `connection`. A refused thread start closes the connection.
  void start(UniqueFd connection, const CommandSender& sender, const IpcServerOptions& options) {
    auto conn = std::make_shared<UniqueFd>(std::move(connection));
    std::unique_lock lock(mutex_);
    auto entry = clients_.insert(clients_.end(), Client{{}, conn->get(), false, false});
    lock.unlock();
    // The thread may use `this`: it is joined before the listener's ClientThreads go.
    auto body = [this, entry, conn, sender, options] {
      handle_client(conn->get(), sender, options);
      std::lock_guard guard(mutex_);
      // Closed under the lock, so a stop never shuts down a descriptor number reused since.
      conn->reset();
      entry->done = true;
      ended_.notify();
    };
    try {
      auto thread = options.start_client_thread(std::move(body));
      lock.lock();
      entry->thread = std::move(thread);
    } catch (const std::system_error& e) {
      spdlog::warn("Failed to start IPC client thread: {}", os_error_text(e.code().value()));
      if (!lock.owns_lock()) lock.lock();
      clients_.erase(entry);
      // The connection closes when `conn` goes, at the end of this call.
    }
  }

  // Joins the client threads that have ended.
  void reap() {
    std::list<Client> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto it = clients_.begin(); it != clients_.end();) {
        auto next = std::next(it);
        if (it->done) ended.splice(ended.end(), clients_, it);
        it = next;
      }
    }
    // Their threads are joined as `ended` goes, outside the lock they take last.
  }

  // Waits for every client thread to end; once `stop` is asked for, shuts down the reading side
  // of those still waiting for their request.
  void finish(const StopSignal& stop) {
    bool stopping = false;
    for (;;) {
      reap();
      {
        std::lock_guard lock(mutex_);
        if (clients_.empty()) return;
        stopping = stopping || stop.stop_requested();
        if (stopping) {
          for (auto& client : clients_) {
            if (!client.done && !client.shut) {
              ::shutdown(client.fd, SHUT_RD);
              client.shut = true;
            }
          }
        }
      }
      // Every client that ends notifies; the stop is watched only until it has been seen.
      pollfd fds[2] = {{ended_.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      (void)retry_eintr([&] { return ::poll(fds, stopping ? 1 : 2, -1); });
      ended_.drain();
    }
  }

 private:
  struct Client {
    std::jthread thread;
    int fd;     // valid while not done
    bool done;  // the thread has closed the connection and is ending
    bool shut;  // its reading side was shut down
  };

  EventFd ended_;
  std::mutex mutex_;
  std::list<Client> clients_;
};

bool peer_is_us(int fd) {
  const auto uid = peer_uid(fd);
  if (!uid) return false;
  if (*uid == ::geteuid()) return true;
  spdlog::warn("Refused IPC connection from user {}", *uid);
  return false;
}

void listener_loop(UniqueFd listening, const CommandSender& sender, const IpcServerOptions& options,
                   const StopSignal& stop) {
  ClientThreads clients;
  for (;;) {
    clients.reap();
    // A closed receiving end means the daemon takes no more commands.
    if (sender.is_closed() || stop.stop_requested()) break;

    // Blocks until something happens: no timer wakes an idle listener. While every client slot
    // is taken, new connections wait in the backlog until a client ends.
    const bool room = clients.running() < options.max_clients;
    pollfd fds[4] = {{stop.fd(), POLLIN, 0},
                     {sender.closed_fd(), POLLIN, 0},
                     {clients.ended_fd(), POLLIN, 0},
                     {listening.get(), POLLIN, 0}};
    if (retry_eintr([&] { return ::poll(fds, room ? 4 : 3, -1); }) < 0) continue;
    if (fds[2].revents) clients.clear_ended();
    if (!room || fds[3].revents == 0) continue;

    UniqueFd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      spdlog::error("Error accepting IPC connection: {}", os_error_text(errno));
      stop.wait_for(100ms);
      continue;
    }
    spdlog::debug("IPC client connected");
    // Only our own user may command the bar; anyone else is closed on without a reply.
    if (!peer_is_us(connection.get())) continue;
    clients.start(std::move(connection), sender, options);
  }
  spdlog::info("IPC server shutting down (channel closed)");
  listening.reset();
  clients.finish(stop);
}

}  // namespace

std::optional<ServingDaemon> serving_daemon(const std::filesystem::path& path) {
  try {
    // Connecting never waits: it succeeds once the connection is queued for the listener, also
    // while the daemon is busy.
    const UnixClient client(path, std::nullopt);
    const auto peer = client.peer();
    if (!peer || peer->uid != ::geteuid()) return std::nullopt;
    return ServingDaemon{peer->pid};
  } catch (const SocketError& e) {
    // A full backlog: someone listens there, but who cannot be told. The socket file's owner
    // says whether it is ours.
    struct stat st {};
    if (e.code() == EAGAIN && ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid()) {
      return ServingDaemon{};
    }
    // No socket, or nobody listening on it.
    return std::nullopt;
  }
}

SocketServed::SocketServed(ServingDaemon daemon)
    : Error(daemon.pid ? fmt::format("the control socket is served by process {}", *daemon.pid)
                       : std::string("the control socket is served by a process that is busy")),
      daemon_(daemon) {}

std::pair<IpcServer, CommandReceiver> IpcServer::create(IpcServerOptions options) {
  auto [sender, receiver] = make_channel<Command>();
  return {IpcServer(socket_path(), std::move(sender), std::move(options)), std::move(receiver)};
}

IpcServer::IpcServer(std::filesystem::path path, CommandSender sender, IpcServerOptions options)
    : socket_path_(std::move(path)), sender_(std::move(sender)), options_(std::move(options)) {}

IpcServer::IpcServer(IpcServer&& other) noexcept
    : socket_path_(std::exchange(other.socket_path_, {})),
      sender_(std::move(other.sender_)),
      listener_(std::move(other.listener_)),
      options_(std::move(other.options_)),
      bound_(std::exchange(other.bound_, std::nullopt)) {}

IpcServer::~IpcServer() {
  if (socket_path_.empty()) return;  // moved from
  if (remove_bound_socket()) spdlog::debug("Removed IPC socket file");
  end_listener();
}

std::filesystem::path IpcServer::socket_path() {
  const auto dir = runtime_dir_env();
  if (dir && utf8::is_valid(*dir)) return std::filesystem::path(*dir) / "vindle.sock";
  return private_tmp_dir() / "vindle.sock";
}

void IpcServer::start() {
  end_listener();
  const auto& path = socket_path_;
  // Our own directory in the shared /tmp is made, or checked, before anything is looked for in it.
  if (path.parent_path() == private_tmp_dir()) make_private_dir(path.parent_path());

  // A socket left by a daemon that was killed is replaced; any other file is left alone, and so
  // is the socket of a daemon that still runs (its PID file may have been removed).
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw Error(fmt::format("{} exists and is not a socket", debug_quote(path.string())));
    }
    if (auto daemon = serving_daemon(path)) throw SocketServed(*daemon);
    if (::unlink(path.c_str()) != 0) throw Error(os_error_text(errno));
  }

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) throw Error(os_error_text(ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) throw Error(os_error_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    throw Error(os_error_text(errno));
  }
  bound_ = FileIdentity::of_path(path);
  // Only our own user may connect. Nobody can connect before listen(), so the file's mode is
  // set before anyone could use the umask's.
  const auto fail_bound = [&](int err) {
    remove_bound_socket();
    return Error(os_error_text(err));
  };
  if (::chmod(path.c_str(), 0600) != 0) throw fail_bound(errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) throw fail_bound(errno);
  spdlog::info("IPC server listening on {}", capped(debug_quote(path.string())));

  try {
    listener_ = start_stoppable(
        [fd = std::move(fd), sender = sender_, options = options_](const StopSignal& stop) mutable {
          listener_loop(std::move(fd), sender, options, stop);
        });
  } catch (const std::system_error& e) {
    throw fail_bound(e.code().value());
  } catch (const Error&) {
    remove_bound_socket();
    throw;
  }
}

void IpcServer::stop() {
  remove_bound_socket();
  end_listener();
}

bool IpcServer::remove_bound_socket() {
  const bool ours = bound_ && FileIdentity::of_path(socket_path_) == bound_;
  bound_.reset();
  return ours && ::unlink(socket_path_.c_str()) == 0;
}

void IpcServer::end_listener() {
  if (!listener_.joinable()) return;
  // The stop wakes the listener's poll; it then lets the clients still connected finish.
  listener_.request_stop();
  listener_.join();
}

}  // namespace vindle::ipc
