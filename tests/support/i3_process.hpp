#pragma once

// A real i3 window manager on a test X server, with its IPC socket in a private directory. It
// is stopped by its PID when the object goes away (SIGTERM, then SIGKILL) and dies with the test
// process (parent-death signal) if that is killed first.
//
//   vindle::test::XvfbServer x;
//   vindle::test::I3Process i3(x.display(), dir.path());
//   i3.msg("workspace 2");

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/child.hpp"
#include "support/process.hpp"

namespace vindle::test {

class I3Process {
 public:
  // Writes a configuration into `dir` and starts i3 with it; returns once its socket accepts.
  I3Process(const std::string& display, const std::filesystem::path& dir);
  I3Process(const I3Process&) = delete;
  I3Process& operator=(const I3Process&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  pid_t pid() const { return child_.pid(); }
  // Runs one command through i3-msg; fails the test when i3 does not take it.
  RunResult msg(const std::string& command) const;
  // Asks i3 for one of its lists (`type`: "get_workspaces", ...). Its status tells whether i3
  // answered: during a restart it may not.
  RunResult query(const std::string& type) const;
  // i3's own output, for failure messages.
  std::string log() const;

 private:
  std::filesystem::path socket_;
  std::filesystem::path log_;
  ChildProcess child_;
};

}  // namespace vindle::test
