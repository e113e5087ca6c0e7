/*
 * Runs a dbus-daemon as a child process and learns its address from a pipe whose write end the
 * child inherits. The constructor builds the arguments, forks, then polls the read end until a
 * whole line has arrived or the deadline has passed, so an object that exists has both an address
 * and a PID. Every way of ending the bus goes through stop(), which forgets the PID afterwards.
 */
#include "support/session_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

// Named to the daemon in --print-address and given to fork_exec beside the pipe's write end; the
// two uses must agree.
constexpr int kAddressFd = 3;
constexpr auto kStartTimeout = std::chrono::seconds(20);

}  // namespace

SessionBus::SessionBus() : SessionBus(Limits{}) {}

SessionBus::SessionBus(const Limits& limits) {
  std::vector<std::string> argv = {"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                                   "--print-address=" + std::to_string(kAddressFd)};
  if (limits.connections) {
    // The ordinary session bus with the limit changed: a later limit holds over an earlier one.
    config_dir_ = std::make_unique<TempDir>();
    const auto config = config_dir_->write(
        "session.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
        "<limit name=\"max_connections_per_user\">" +
            std::to_string(*limits.connections) + "</limit></busconfig>\n");
    argv.push_back("--config-file=" + config.string());
  } else {
    argv.push_back("--session");
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  try {
    pid_ = fork_exec(argv, {}, {null_fd, null_fd, null_fd, pipe_fds[1], kAddressFd}, SIGTERM);
  } catch (...) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(null_fd);
    throw;
  }
  // With the parent's copy of the write end still open, a daemon that exits early would never
  // cause end of file, and the loop below would sit out the whole timeout.
  close(pipe_fds[1]);
  close(null_fd);

  // The daemon prints its address once it listens.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    // An interrupted poll goes on to the next pass, which computes the time left anew from the
    // fixed deadline.
    if (ready < 0 && errno != EINTR) break;
    // Read only what is there: a blocking read would outwait the deadline of a daemon that hangs.
    if (ready <= 0) continue;
    char buf[256];
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n == 0) break;
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  if (text.find('\n') == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child has to be ended here.
    stop(SIGKILL);
    throw std::runtime_error("dbus-daemon did not start");
  }
  address_ = text.substr(0, text.find('\n'));
}

SessionBus::~SessionBus() { stop(SIGTERM); }

void SessionBus::kill() { stop(SIGKILL); }

void SessionBus::stop(int signal) {
  // Makes a second call harmless: after kill() the destructor finds -1 and signals nobody.
  if (pid_ <= 0) return;
  stop_child(pid_, signal);
  pid_ = -1;
}

}  // namespace vindle::test
