/*
 * Runs the daemon as a child with its own directories and environment, collects its output and
 * talks to its socket. After start, a reader thread moves both pipes into the line list and the
 * error text, while the test's thread waits on the condition variable for lines or for the end of
 * output. The mutex guards what the two share, and the exit status is what tells the reader to
 * give up on streams that stay open. The remaining helpers check line order, find the daemon's
 * windows over X and read files.
 */
#include "support/daemon_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child.hpp"
#include "support/x_inspect.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::test {
namespace {

using Clock = std::chrono::steady_clock;

// Used for each stage of an ending: the wait after SIGTERM, the one after SIGKILL, and the wait
// for the reader to finish.
constexpr auto kStopTimeout = 5s;
constexpr auto kReplyTimeout = 10s;

}  // namespace

DaemonHome::DaemonHome() {
  std::filesystem::create_directories(runtime_dir());
  // Mode 0700, which the XDG base directory specification demands of a runtime directory.
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  std::filesystem::create_directories(config_dir());
  std::filesystem::create_directories(home_dir());
}

void DaemonHome::write_lua(const std::string& text) const {
  std::filesystem::create_directories(lua_file().parent_path());
  // The temporary stream is closed at the end of the statement, so the text is written out before
  // the caller goes on.
  std::ofstream(lua_file(), std::ios::binary | std::ios::trunc) << text;
}

void DaemonHome::write_toml(const std::string& text) const {
  std::filesystem::create_directories(toml_file().parent_path());
  std::ofstream(toml_file(), std::ios::binary | std::ios::trunc) << text;
}

DaemonProcess::DaemonProcess(std::string display, std::shared_ptr<DaemonHome> home)
    : display_(std::move(display)),
      home_(home ? std::move(home) : std::make_shared<DaemonHome>()) {}

DaemonProcess::~DaemonProcess() {
  // Through wait_exit, so that the reader learns of the end even when a child of the daemon
  // keeps its output open.
  if (child_.pid() > 0 && !status_) {
    child_.signal(SIGTERM);
    if (!wait_exit(kStopTimeout)) {
      child_.signal(SIGKILL);
      wait_exit(kStopTimeout);
    }
  }
  // The thread uses members of this object, so it must end before they are destroyed. After the
  // join, err_ can be read without the lock.
  if (reader_.joinable()) reader_.join();
  // Reports of a sanitized daemon (leaks found by its check before it exits, data races as they
  // happen) reach only its standard error, which most tests never read.
  if (has_sanitizer_report(err_)) ADD_FAILURE() << "the daemon's sanitizer reported:\n" << err_;
}

void DaemonProcess::start(std::vector<std::string> args, const EnvChanges& env) {
  // The PID is kept after the child was reaped, so an object starts one daemon in its life, even
  // if that one has ended.
  if (child_.pid() > 0) throw std::logic_error("daemon already started");
  EnvChanges all = {{"XDG_RUNTIME_DIR", home_->runtime_dir().string()},
                    {"XDG_CONFIG_HOME", home_->config_dir().string()},
                    {"HOME", home_->home_dir().string()},
                    {"DISPLAY", display_},
                    {"NO_COLOR", "1"},
                    {"VINDLE_LOG", std::nullopt},
                    // Keep modules away from a window manager of the machine running the tests.
                    {"I3SOCK", std::nullopt},
                    {"SWAYSOCK", std::nullopt},
                    // and the tray away from its session bus: a test that wants one passes it.
                    {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  // Applied last, so the caller wins over the defaults: a bus address passed here replaces the
  // nullopt above.
  for (const auto& [name, value] : env) all[name] = value;
  auto env_strings = build_environment(all);
  // Both inserts go to the front, the launcher last: launcher L and argument x give L, VINDLE_BIN,
  // x. As execve does no PATH search, the first element has to be a full path.
  args.insert(args.begin(), VINDLE_BIN);
  args.insert(args.begin(), launcher_.begin(), launcher_.end());

  auto child =
      fork_exec_piped(args, env_strings, Stream::Null, Stream::Pipe, Stream::Pipe, SIGKILL);
  child_ = ChildProcess(child.pid);
  // release hands the raw descriptors to the thread, which closes them itself in read_output.
  reader_ =
      std::thread([this, o = child.out.release(), e = child.err.release()] { read_output(o, e); });
}

void DaemonProcess::read_output(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  // Ends when the daemon closed both streams, or when it has been reaped and its streams stay
  // open only because a child of its own inherited them.
  while (open_fds > 0) {
    // The 100 ms limit lets the loop look at status_ while nothing arrives. Pending output makes
    // poll return at once, so it is read before the loop gives up.
    const int ready = poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      std::lock_guard lock(mutex_);
      if (status_) break;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the closed stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::lock_guard lock(mutex_);
      if (i == 1) {
        err_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      partial_.append(buf, static_cast<std::size_t>(n));
      // A read can end in mid-line: with "ab" left over and "c\nd" arriving, "abc" becomes a line
      // and "d" waits in partial_.
      for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
      changed_.notify_all();
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  std::lock_guard lock(mutex_);
  // A last line without a newline still counts as a line.
  if (!partial_.empty()) lines_.push_back(std::exchange(partial_, {}));
  // Wakes the waiters for good: no further line can come, so wait_for_count need not use up its
  // timeout.
  closed_ = true;
  changed_.notify_all();
}

bool DaemonProcess::wait_for_count(std::string_view fragment, std::size_t count,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto enough = [&] {
    // Counts matching lines since the start, not since this call; a line that holds the fragment
    // twice counts once.
    const auto n = std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    });
    return static_cast<std::size_t>(n) >= count;
  };
  changed_.wait_for(lock, timeout, [&] { return closed_ || enough(); });
  return enough();
}

std::size_t DaemonProcess::count(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      lines_.begin(), lines_.end(),
      [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
}

std::vector<std::string> DaemonProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string DaemonProcess::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

std::string DaemonProcess::dump() const {
  std::lock_guard lock(mutex_);
  std::string out = "--- daemon output ---\n";
  for (const auto& line : lines_) out += line + "\n";
  if (!partial_.empty()) out += partial_ + "\n";
  if (!err_.empty()) out += "--- standard error ---\n" + err_;
  return out;
}

void DaemonProcess::send_signal(int signal) const {
  if (!status_) child_.signal(signal);
}

std::optional<int> DaemonProcess::wait_exit(std::chrono::milliseconds timeout) {
  // Waits without the mutex, so the reader can go on storing output and the daemon does not block
  // on a full pipe.
  const auto status = child_.wait(timeout);
  if (!status) return std::nullopt;
  std::unique_lock lock(mutex_);
  if (!status_) {
    // Set before the wait below, since the reader leaves streams held open by a grandchild only
    // once it sees a status.
    status_ = status;
    // What the daemon wrote before it ended is still in the pipe: read it all.
    changed_.wait_for(lock, kStopTimeout, [&] { return closed_; });
  }
  return status_;
}

// Not a mere query: a daemon found ended is reaped here, and its remaining output is collected
// first.
bool DaemonProcess::running() { return child_.pid() > 0 && !wait_exit(0ms); }

std::optional<std::string> DaemonProcess::request(std::string_view line) const {
  const std::string path = home_->socket_file().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL: with the 108 bytes of Linux, 107 characters still
  // fit.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> reply;
  timeval tv{static_cast<time_t>(kReplyTimeout.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string data = std::string(line) + "\n";
    std::size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test process.
      const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string got;
    char buf[1024];
    while (got.find('\n') == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    // Only a complete line is a reply: a timeout or a close before the newline gives nullopt, and
    // text after the first newline is dropped.
    if (const auto nl = got.find('\n'); nl != std::string::npos) reply = got.substr(0, nl);
  }
  close(fd);
  return reply;
}

::testing::AssertionResult lines_in_order(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& fragments) {
  auto at = lines.begin();
  for (const auto& fragment : fragments) {
    at = std::find_if(at, lines.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    });
    if (at == lines.end()) {
      std::ostringstream all;
      for (const auto& line : lines) all << line << "\n";
      return ::testing::AssertionFailure()
             << "no line with \"" << fragment << "\" after the ones before it in:\n"
             << all.str();
    }
    // Steps past the match, so each fragment needs a line of its own: "a", "a" is found in a, b, a
    // but not in a, b.
    ++at;
  }
  return ::testing::AssertionSuccess();
}

namespace {

// Appends the windows below `parent` whose WM_CLASS is the daemon's, depth first in stacking
// order.
void find_bar_windows(xcb_connection_t* c, xcb_window_t parent, std::vector<xcb_window_t>& bars) {
  x11::Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
  if (!tree) return;  // gone meanwhile
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int n = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < n; ++i) {
    std::optional<Property> cls;
    try {
      cls = read_property(c, children[i], "WM_CLASS");
    } catch (const std::exception&) {
      continue;  // a window manager's frame destroyed meanwhile
    }
    // WM_CLASS holds two NUL-terminated strings, 7 + 7 = 14 bytes. The explicit length is needed
    // because the string would otherwise end at the first NUL.
    if (cls && cls->bytes == std::string("vindle\0vindle\0", 14)) {
      bars.push_back(children[i]);
    } else {
      // A reparenting window manager puts the bar inside a frame window, so windows that do not
      // match are searched too.
      find_bar_windows(c, children[i], bars);
    }
  }
}

}  // namespace

std::vector<xcb_window_t> bar_windows(xcb_connection_t* c) {
  std::vector<xcb_window_t> bars;
  // Starts from the root of the first screen only.
  find_bar_windows(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, bars);
  return bars;
}

int unused_pid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  int pid_max = 0;
  if (!(in >> pid_max) || pid_max <= 1) throw std::runtime_error("cannot read pid_max");
  // The kernel hands out PIDs below pid_max, so this number itself belongs to no process.
  return pid_max;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // nullopt means the file could not be opened; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vindle::test
