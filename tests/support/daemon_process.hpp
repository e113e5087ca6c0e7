#pragma once

// The real `vindle` daemon as a child of the test, in a private home: its own runtime directory
// (PID file and control socket), configuration directory and HOME, no colours, no log filter from
// the environment, no session bus unless the test passes one, and the X display the test names. Its
// standard output is read all the time, so the test can wait for log lines with a deadline instead
// of sleeping.
//
//   XvfbServer x;
//   DaemonProcess d(x.display());
//   d.write_lua("vyx.bar = { height = 40 }");
//   d.start();
//   ASSERT_TRUE(d.wait_for_line("Drew bar with"));
//   EXPECT_EQ(d.request(R"({"command":"hide"})"), R"({"success":true})");
//
// The destructor stops a daemon that still runs (SIGTERM, then SIGKILL) and reaps it; it also
// dies with the test process (parent-death signal). In a sanitized build, a report of the
// daemon's sanitizer on its standard error fails the test there.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {

using namespace std::chrono_literals;

// The directories a daemon runs in, under one temporary directory. Two daemons given the same
// home share their PID file and socket, as two daemons of one user would.
class DaemonHome {
 public:
  DaemonHome();

  std::filesystem::path runtime_dir() const { return dir_.path() / "run"; }
  std::filesystem::path config_dir() const { return dir_.path() / "config"; }
  std::filesystem::path home_dir() const { return dir_.path() / "home"; }
  std::filesystem::path pid_file() const { return runtime_dir() / "vindle.pid"; }
  std::filesystem::path socket_file() const { return runtime_dir() / "vindle.sock"; }
  std::filesystem::path lua_file() const { return config_dir() / "vyx" / "init.lua"; }
  std::filesystem::path toml_file() const { return config_dir() / "vindle" / "config.toml"; }

  // Writes (or replaces) the Lua or TOML configuration.
  void write_lua(const std::string& text) const;
  void write_toml(const std::string& text) const;

 private:
  TempDir dir_;
};

class DaemonProcess {
 public:
  // `display` is the DISPLAY the daemon gets; `home` is shared when given, else a new one.
  explicit DaemonProcess(std::string display, std::shared_ptr<DaemonHome> home = nullptr);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  const std::shared_ptr<DaemonHome>& home() const { return home_; }
  std::filesystem::path runtime_dir() const { return home_->runtime_dir(); }
  void write_lua(const std::string& text) const { home_->write_lua(text); }
  void write_toml(const std::string& text) const { home_->write_toml(text); }

  // Starts `vindle <args>`; `env` adds to or overrides the private environment.
  void start(std::vector<std::string> args = {"-v", "daemon"}, const EnvChanges& env = {});
  // Starts later daemons through `launcher` (a program and its arguments, before vindle's own
  // argv): OtherUser::launcher() runs it as another user.
  void set_launcher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
  pid_t pid() const { return child_.pid(); }

  // Waits until at least `count` lines of standard output contain `fragment`. False at the
  // deadline, or as soon as the daemon closed its output with fewer.
  bool wait_for_count(std::string_view fragment, std::size_t count,
                      std::chrono::milliseconds timeout = 15s);
  bool wait_for_line(std::string_view fragment, std::chrono::milliseconds timeout = 15s) {
    return wait_for_count(fragment, 1, timeout);
  }
  // How many lines seen so far contain `fragment`.
  std::size_t count(std::string_view fragment) const;
  // The lines of standard output so far, without their newlines, and standard error.
  std::vector<std::string> lines() const;
  std::string err() const;
  // The output so far, for failure messages.
  std::string dump() const;

  void send_signal(int signal) const;
  // Waits for the daemon to end and reaps it: its exit status (128 + signal when killed), or
  // nothing when it still runs at the deadline. Once it returns a status, lines() holds all the
  // daemon wrote. After it ended, returns that status again.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 15s);
  bool running();

  // Sends one request line (a newline is added) to the daemon's control socket and returns the
  // reply line without its newline, or nothing when no connection or no reply could be had.
  std::optional<std::string> request(std::string_view line) const;

 private:
  void read_output(int out_fd, int err_fd);

  std::string display_;
  std::shared_ptr<DaemonHome> home_;
  std::vector<std::string> launcher_;
  ChildProcess child_;
  std::optional<int> status_;  // set once the daemon was reaped; guarded by `mutex_`
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string err_;
  bool closed_ = false;
};

// Checks that `lines` hold lines containing each of `fragments`, in this order (other lines may
// come between). The message names the first fragment not found after the one before.
::testing::AssertionResult lines_in_order(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& fragments);

// The bar windows on the server: windows whose WM_CLASS is the daemon's, on the root window or
// inside a window manager's frame, in stacking order (bottom first).
std::vector<xcb_window_t> bar_windows(xcb_connection_t* c);

// A PID no process can have: the kernel hands out PIDs below pid_max only.
int unused_pid();

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace vindle::test
