#pragma once

// A private D-Bus session bus for one test: a dbus-daemon child of the test process, stopped by
// its PID when the object goes away (SIGTERM, then SIGKILL) and dying with the test process
// (parent-death signal) if that is killed first.
//
//   vindle::test::SessionBus bus;
//   vindle::test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
//   ... code under test, or children given bus.address() ...
//   bus.kill();   // the bus dies under whoever uses it
//
//   SessionBus small(SessionBus::Limits{.connections = 3});   // a fourth connection is refused

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace vindle::test {

class TempDir;

class SessionBus {
 public:
  // Limits of the bus beyond those of an ordinary session bus.
  struct Limits {
    // Connections of this user at once (the test's own, the daemon's...); a connection beyond
    // them is refused with LimitsExceeded when it says Hello.
    std::optional<int> connections;
  };

  // Starts the bus and waits until it accepts connections. Throws when it cannot.
  SessionBus();
  explicit SessionBus(const Limits& limits);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The address clients connect to (the value of DBUS_SESSION_BUS_ADDRESS).
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }

  // Kills the bus at once (SIGKILL) and reaps it: every connection to it breaks.
  void kill();

 private:
  void stop(int signal);

  std::unique_ptr<TempDir> config_dir_;  // the configuration of a bus with limits
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace vindle::test
