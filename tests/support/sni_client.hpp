#pragma once

// A StatusNotifierItem client script (tests/support/sni_item.py, ayatana_item.py) run as a child
// of the test, talking in lines: commands go to its standard input, and its standard output is
// read all the time so the test can wait for a line with a deadline. Stopped by its PID when the
// object goes away (SIGTERM, then SIGKILL); it dies with the test process.
//
//   SniClient item({"--register", "path", "--id", "one"}, bus.address());
//   ASSERT_TRUE(item.wait_for_line("ready"));
//   item.send("icon battery-good");

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace vindle::test {

class SniClient {
 public:
  // Runs tests/support/sni_item.py with `args` on the bus at `bus_address`.
  SniClient(const std::vector<std::string>& args, const std::string& bus_address);
  // Runs tests/support/ayatana_item.py with `args` on that bus and X `display`.
  static std::unique_ptr<SniClient> ayatana(const std::vector<std::string>& args,
                                            const std::string& bus_address,
                                            const std::string& display);
  ~SniClient();
  SniClient(const SniClient&) = delete;
  SniClient& operator=(const SniClient&) = delete;

  pid_t pid() const { return pid_; }
  // Writes one command line (a newline is added).
  void send(std::string_view line) const;
  // The first line that starts with `prefix`, once there is one; nothing at the deadline or once
  // the script ended without one.
  std::optional<std::string> wait_for_line(
      std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Waits until `count` lines start with `prefix`.
  bool wait_for_count(std::string_view prefix, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Waits until every line the script printed before this call has been read: the Gio item
  // answers an unknown command with "done COMMAND" after all its earlier lines. A reply that
  // reached the tray says nothing about when its lines reach the test.
  bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // How many lines start with `prefix` so far.
  std::size_t count(std::string_view prefix) const;
  std::vector<std::string> lines() const;
  // Ends the script and reaps it; what it printed stays readable.
  void stop();

 private:
  SniClient(const std::string& script, const std::vector<std::string>& args, const EnvChanges& env);
  void read_output(int fd);
  std::size_t count_locked(std::string_view prefix) const;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

}  // namespace vindle::test
