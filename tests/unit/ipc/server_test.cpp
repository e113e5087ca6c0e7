// The control socket server against real Unix sockets in a private runtime directory, with the
// test standing in for the daemon that drains the command channel.

#include "ipc/server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "support/child.hpp"
#include "support/full_backlog.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "util/fd.hpp"
#include "util/log.hpp"

namespace vindle::ipc {
namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Clock = std::chrono::steady_clock;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

constexpr auto kDeadline = 20s;
const std::string kOk = "{\"success\":true}\n";

UniqueFd connect_to(const std::filesystem::path& path, int* error = nullptr) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = errno;
    return {};
  }
  return fd;
}

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close on us
    text.remove_prefix(n);
  }
}

// Everything the server writes until it closes the connection.
std::string read_to_end(int fd) {
  std::string out;
  const auto end = Clock::now() + kDeadline;
  char buf[4096];
  while (Clock::now() < end) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, n);
  }
  ADD_FAILURE() << "the server did not close the connection";
  return out;
}

// True when a reply (or the end of the stream) is waiting on `fd` within `wait`.
bool answered_within(int fd, std::chrono::milliseconds wait) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, static_cast<int>(wait.count())) == 1;
}

class IpcServerTest : public ::testing::Test {
 protected:
  IpcServerTest() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_dir_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.str().c_str(), 1);
  }
  ~IpcServerTest() override {
    server_.reset();  // joins every thread before the log capture goes
    if (old_runtime_dir_) {
      setenv("XDG_RUNTIME_DIR", old_runtime_dir_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

  void start(IpcServerOptions options = {}) {
    auto [server, receiver] = IpcServer::create(std::move(options));
    server_.emplace(std::move(server));
    receiver_.emplace(std::move(receiver));
    server_->start();
  }

  std::filesystem::path path() const { return dir_.path() / "vindle.sock"; }

  // One whole exchange: connect, write `request`, read until the server closes.
  std::string exchange(std::string_view request) {
    auto fd = connect_to(path());
    EXPECT_TRUE(fd.valid()) << "connect failed";
    send_text(fd.get(), request);
    return read_to_end(fd.get());
  }

  std::vector<Command> drain() {
    std::vector<Command> out;
    while (auto c = receiver_->try_recv()) out.push_back(std::move(*c));
    return out;
  }

  std::size_t count(spdlog::level::level_enum level, std::string_view message) const {
    std::size_t n = 0;
    for (const auto& r : log_.records()) n += r.level == level && r.message == message;
    return n;
  }
  bool logged(spdlog::level::level_enum level, std::string_view message) const {
    return wait_until([&] { return log_.has(level, message); }, kDeadline);
  }

  log::Capture log_;
  test::TempDir dir_;
  std::optional<std::string> old_runtime_dir_;
  std::optional<CommandReceiver> receiver_;
  std::optional<IpcServer> server_;
};

// An idle daemon has no thread waking on a timer: the listener sleeps until a connection, a
// client's end, a stop or the closing of the channel.
TEST_F(IpcServerTest, AnIdleListenerWaitsWithoutATimeOut) {
  const std::set<pid_t> before = test::thread_ids();
  start();
  std::set<pid_t> started;
  for (const pid_t tid : test::thread_ids()) {
    if (!before.count(tid)) started.insert(tid);
  }
  ASSERT_EQ(started.size(), 1u);
  const pid_t listener = *started.begin();
  EXPECT_TRUE(wait_until([&] { return test::polls_without_timeout(listener); }, kDeadline));
  // After serving a client it goes back to the same sleep.
  EXPECT_EQ(exchange("{\"command\":\"status\"}\n"), kOk);
  EXPECT_TRUE(wait_until([&] { return test::polls_without_timeout(listener); }, kDeadline));
  receiver_->close();
  EXPECT_TRUE(logged(info, "IPC server shutting down (channel closed)"));
}

TEST_F(IpcServerTest, ListensOnAPrivateSocketInTheRuntimeDirectory) {
  const mode_t old_mask = ::umask(0);  // the mode must not depend on the umask
  start();
  ::umask(old_mask);
  EXPECT_EQ(server_->path(), path());
  EXPECT_TRUE(log_.has(info, "IPC server listening on \"" + path().string() + "\""));
  struct stat st;
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(IpcServerTest, StatusIsAnsweredWithoutQueueing) {
  start();
  EXPECT_EQ(exchange("{\"command\":\"status\"}\n"), kOk);
  EXPECT_TRUE(log_.has(debug, "IPC client connected"));
  EXPECT_TRUE(logged(debug, "IPC received: {\"command\":\"status\"}"));
  EXPECT_TRUE(drain().empty());
}

TEST_F(IpcServerTest, CommandsAreQueuedInTheOrderSent) {
  start();
  const std::vector<std::pair<std::string, Command>> sent = {
      {R"({"command":"show"})", {CommandKind::Show, ""}},
      {R"(  {"command":"hide"}  )", {CommandKind::Hide, ""}},
      {R"(["toggle"])", {CommandKind::Toggle, ""}},
      {R"({"command":"reload"})", {CommandKind::Reload, ""}},
      {R"({"module":"cpu","command":"update_module"})", {CommandKind::UpdateModule, "cpu"}},
      {R"({"command":"quit"})", {CommandKind::Quit, ""}},
  };
  std::vector<Command> expected;
  for (const auto& [line, command] : sent) {
    EXPECT_EQ(exchange(line + "\n"), kOk) << line;
    expected.push_back(command);
  }
  EXPECT_EQ(drain(), expected);
}

TEST_F(IpcServerTest, InvalidRequestsGetTheFaultWithItsPosition) {
  start();
  const std::string unknown =
      "unknown variant `Show`, expected one of `show`, `hide`, `toggle`, `reload`, `quit`, "
      "`status`, `update_module` at line 1 column 17";
  EXPECT_EQ(exchange("{\"command\":\"Show\"}\n"),
            "{\"success\":false,\"error\":\"Invalid command: " + unknown + "\"}\n");
  EXPECT_TRUE(logged(warn, "Invalid IPC command: " + unknown));
  EXPECT_EQ(exchange("\n"),
            "{\"success\":false,\"error\":\"Invalid command: EOF while parsing a value at line 1 "
            "column 0\"}\n");
  EXPECT_EQ(exchange("{\"command\":\"update_module\"}\n"),
            "{\"success\":false,\"error\":\"Invalid command: missing field `module` at line 1 "
            "column 27\"}\n");
  EXPECT_TRUE(drain().empty());
}

TEST_F(IpcServerTest, OnlyTheFirstLineIsRead) {
  start();
  EXPECT_EQ(exchange("{\"command\":\"show\"}\n{\"command\":\"hide\"}\n"), kOk);
  EXPECT_EQ(drain(), (std::vector<Command>{{CommandKind::Show, ""}}));
}

TEST_F(IpcServerTest, ALineEndedByShuttingDownTheSendingSideIsAnswered) {
  start();
  auto fd = connect_to(path());
  send_text(fd.get(), R"({"command":"toggle"})");
  ::shutdown(fd.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(fd.get()), kOk);
  EXPECT_EQ(drain(), (std::vector<Command>{{CommandKind::Toggle, ""}}));
}

TEST_F(IpcServerTest, ReadFailuresCloseWithoutAReply) {
  start();
  EXPECT_EQ(exchange("{\"command\":\"sh\xFFow\"}\n"), "");
  EXPECT_TRUE(logged(warn, "Error reading from IPC client: stream did not contain valid UTF-8"));

  // 64 KiB before the newline is the most a line may hold.
  const std::string head = R"({"command":"update_module","module":")";
  const std::string longest = head + std::string(65536 - head.size() - 2, 'm') + "\"}";
  ASSERT_EQ(longest.size(), 65536u);
  EXPECT_EQ(exchange(longest + "\n"), kOk);
  EXPECT_EQ(exchange(longest + " \n"), "");
  EXPECT_TRUE(logged(warn, "Error reading from IPC client: request line longer than 65536 bytes"));
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(IpcServerTest, AClientThatClosesAtOnceIsJustDisconnected) {
  start();
  connect_to(path()).reset();
  EXPECT_TRUE(logged(debug, "IPC client disconnected"));
  EXPECT_TRUE(drain().empty());
}

// The reply goes to a peer that is gone: the write fails quietly instead of raising SIGPIPE,
// which would end this test program.
TEST_F(IpcServerTest, AClientGoneBeforeTheReplyHarmsNothing) {
  start();
  {
    auto fd = connect_to(path());
    send_text(fd.get(), R"({"command":"reload"})");  // no newline: read until the close
  }
  ASSERT_TRUE(wait_until([&] { return !drain().empty(); }, kDeadline));
  EXPECT_EQ(exchange("{\"command\":\"status\"}\n"), kOk);
}

TEST_F(IpcServerTest, ASilentClientIsDroppedAfterFiveSeconds) {
  start();
  auto fd = connect_to(path());
  EXPECT_EQ(read_to_end(fd.get()), "");
  EXPECT_TRUE(log_.has(warn,
                       "Error reading from IPC client: Resource temporarily unavailable "
                       "(os error 11)"));
}

// The time-out covers the whole line: sending a byte now and then does not extend it.
TEST_F(IpcServerTest, ATricklingClientIsDroppedAtTheTimeOut) {
  IpcServerOptions options;
  options.read_timeout = 300ms;
  start(options);
  auto fd = connect_to(path());
  const bool closed = wait_until(
      [&] {
        send_text(fd.get(), " ");
        return answered_within(fd.get(), 20ms);
      },
      kDeadline);
  EXPECT_TRUE(closed);
  EXPECT_EQ(read_to_end(fd.get()), "");
  EXPECT_TRUE(logged(warn,
                     "Error reading from IPC client: Resource temporarily unavailable "
                     "(os error 11)"));
}

TEST_F(IpcServerTest, ClosedChannelAnswersFailedToSend) {
  start();
  auto waiting = connect_to(path());
  ASSERT_TRUE(logged(debug, "IPC client connected"));
  receiver_->close();
  // The listener ends, but a client already connected still gets its answer.
  ASSERT_TRUE(logged(info, "IPC server shutting down (channel closed)"));
  send_text(waiting.get(), "{\"command\":\"show\"}\n");
  EXPECT_EQ(read_to_end(waiting.get()),
            "{\"success\":false,\"error\":\"Failed to send command to daemon\"}\n");
  // Status needs no channel.
  EXPECT_TRUE(drain().empty());
}

TEST_F(IpcServerTest, StopRemovesTheSocketAndEndsTheListener) {
  start();
  EXPECT_EQ(exchange("{\"command\":\"status\"}\n"), kOk);
  receiver_->close();
  server_->stop();
  EXPECT_EQ(count(info, "IPC server shutting down (channel closed)"), 1u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path())));
  int error = 0;
  EXPECT_FALSE(connect_to(path(), &error).valid());
  EXPECT_EQ(error, ENOENT);
  server_.reset();
  EXPECT_FALSE(log_.has(debug, "Removed IPC socket file"));  // nothing left to remove
}

// Stop does not wait for a client that is still silent: its reading side is shut down.
TEST_F(IpcServerTest, StopDoesNotWaitForSilentClients) {
  IpcServerOptions options;
  options.read_timeout = std::chrono::hours(1);
  start(options);
  auto silent = connect_to(path());
  ASSERT_TRUE(logged(debug, "IPC client connected"));
  receiver_->close();
  server_->stop();
  EXPECT_EQ(read_to_end(silent.get()), "");
  EXPECT_TRUE(log_.has(debug, "IPC client disconnected"));
}

// The daemon failed: the server goes before the receiving end is closed. The listener still
// ends and the socket file goes.
TEST_F(IpcServerTest, ReleaseWithoutStopEndsTheListener) {
  start();
  EXPECT_EQ(exchange("{\"command\":\"status\"}\n"), kOk);
  server_.reset();
  EXPECT_TRUE(log_.has(debug, "Removed IPC socket file"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path())));
  EXPECT_TRUE(receiver_->is_disconnected());  // every thread let go of its sending end
}

TEST_F(IpcServerTest, AStaleSocketIsReplacedAnyOtherFileIsKept) {
  {
    // A socket file left behind by a daemon that was killed.
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path().c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  start();
  EXPECT_EQ(exchange("{\"command\":\"status\"}\n"), kOk);
  server_.reset();

  dir_.write("vindle.sock", "precious");
  {
    auto [server, receiver] = IpcServer::create();
    try {
      server.start();
      ADD_FAILURE() << "started over a regular file";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + path().string() + "\" exists and is not a socket");
    }
  }
  std::ifstream in(path());
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

// A socket that someone of ours still listens on is a daemon that runs (its PID file may be
// gone): start() leaves it in place and names the process, or says it is busy when its backlog
// is full and no connection can be had.
TEST_F(IpcServerTest, ASocketStillServedIsNotReplaced) {
  {
    UniqueFd live(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path().c_str());
    ASSERT_EQ(::bind(live.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(live.get(), 4), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path().c_str(), &before), 0);

    auto [server, receiver] = IpcServer::create();
    try {
      server.start();
      ADD_FAILURE() << "took the socket of a live server";
    } catch (const SocketServed& e) {
      EXPECT_EQ(e.daemon().pid, ::getpid());
    }
    struct stat after {};
    ASSERT_EQ(::stat(path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(connect_to(path()).valid()) << "still served";
    std::filesystem::remove(path());
  }
  {
    test::FullBacklogListener busy(path());
    ASSERT_TRUE(busy.full());
    auto [server, receiver] = IpcServer::create();
    try {
      server.start();
      ADD_FAILURE() << "took the socket of a busy server";
    } catch (const SocketServed& e) {
      EXPECT_EQ(e.daemon().pid, std::nullopt);
    }
    EXPECT_TRUE(std::filesystem::is_socket(path()));
  }
}

TEST_F(IpcServerTest, StartFailureIsTheSystemError) {
  setenv("XDG_RUNTIME_DIR", (dir_.path() / "missing").c_str(), 1);
  auto [server, receiver] = IpcServer::create();
  try {
    server.start();
    ADD_FAILURE() << "started without a directory";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

TEST_F(IpcServerTest, ABurstOfClientsIsAnsweredWithNothingLost) {
  start();
  constexpr int kClients = 300;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      auto fd = connect_to(path());
      if (!fd) return;
      send_text(fd.get(),
                R"({"command":"update_module","module":"m)" + std::to_string(i) + "\"}\n");
      if (read_to_end(fd.get()) == kOk) ++ok;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, kClients);
  std::set<std::string> modules;
  for (const auto& c : drain()) modules.insert(c.module);
  EXPECT_EQ(modules.size(), static_cast<std::size_t>(kClients));
}

// Connections beyond the cap wait in the backlog until a client thread is free.
TEST_F(IpcServerTest, ClientThreadsAreBounded) {
  IpcServerOptions options;
  options.max_clients = 2;
  start(options);
  auto first = connect_to(path());
  auto second = connect_to(path());
  ASSERT_TRUE(wait_until([&] { return count(debug, "IPC client connected") == 2; }, kDeadline));
  auto third = connect_to(path());
  send_text(third.get(), "{\"command\":\"status\"}\n");
  EXPECT_FALSE(answered_within(third.get(), 300ms));
  EXPECT_EQ(count(debug, "IPC client connected"), 2u);

  send_text(first.get(), "{\"command\":\"status\"}\n");
  EXPECT_EQ(read_to_end(first.get()), kOk);
  EXPECT_EQ(read_to_end(third.get()), kOk);
  send_text(second.get(), "{\"command\":\"status\"}\n");
  EXPECT_EQ(read_to_end(second.get()), kOk);
}

TEST_F(IpcServerTest, ARefusedThreadStartClosesThatConnectionOnly) {
  IpcServerOptions options;
  auto refused = std::make_shared<std::atomic<int>>(0);
  options.start_client_thread = [refused](std::function<void()> body) {
    if ((*refused)++ == 0) throw std::system_error(EAGAIN, std::generic_category());
    return std::jthread(std::move(body));
  };
  start(options);
  EXPECT_EQ(exchange("{\"command\":\"show\"}\n"), "");
  EXPECT_TRUE(log_.has(warn,
                       "Failed to start IPC client thread: Resource temporarily "
                       "unavailable (os error 11)"));
  EXPECT_EQ(exchange("{\"command\":\"hide\"}\n"), kOk);
  EXPECT_EQ(drain(), (std::vector<Command>{{CommandKind::Hide, ""}}));
}

// Runs `body` as another user in a child process; returns its exit status.
int as_other_user(const std::function<int()>& body) {
  test::ChildProcess child(
      test::fork_call([&] { return test::become_user(65534) ? body() : 100; }, SIGKILL));
  return child.wait(kDeadline).value_or(-1);
}

TEST_F(IpcServerTest, OtherUsersCannotCommandTheBar) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(dir_.str().c_str(), 0711), 0);
  start();
  const auto sock = path();

  // The file's mode keeps them out.
  EXPECT_EQ(as_other_user([&] {
              int error = 0;
              return connect_to(sock, &error).valid() ? 1 : error == EACCES ? 0 : 2;
            }),
            0);

  // Past the mode, the peer check closes on them without a reply and queues nothing.
  ASSERT_EQ(::chmod(sock.c_str(), 0666), 0);
  EXPECT_EQ(as_other_user([&] {
              auto fd = connect_to(sock);
              if (!fd) return 3;
              send_text(fd.get(), "{\"command\":\"quit\"}\n");
              return read_to_end(fd.get()).empty() ? 0 : 4;
            }),
            0);
  EXPECT_TRUE(logged(warn, "Refused IPC connection from user 65534"));
  EXPECT_EQ(exchange("{\"command\":\"status\"}\n"), kOk);
  EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace vindle::ipc
