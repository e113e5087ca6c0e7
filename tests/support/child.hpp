#pragma once

// The one way the fixtures start and end child processes: fork (and exec), then a
// ChildProcess that ends and reaps the child however the test ends.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/fd.hpp"

namespace vindle::test {

// Where a forked child's standard streams go, and optionally one more descriptor it keeps.
struct ChildFds {
  int in = -1;
  int out = -1;
  int err = -1;
  int keep = -1;     // a descriptor to hand on (close-on-exec cleared) ...
  int keep_as = -1;  // ... under this number
};

// Forks; the child runs `body` and exits with what it returns. It starts with an empty signal
// mask and gets `death_signal` when the test process dies, so nothing outlives a killed test.
// The test process has threads: between fork and exit the body may only make async-signal-safe
// calls. Throws std::runtime_error when fork fails.
pid_t fork_call(const std::function<int()>& body, int death_signal);

// Forks and execs `argv` (argv[0] is a full path) with `env` ("NAME=value"; empty: our own
// environment), as fork_call does. A program that cannot be started exits with status 127.
pid_t fork_exec(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const ChildFds& fds, int death_signal);

// Where fork_exec_piped puts one standard stream of the child.
enum class Stream { Null, Pipe };

// A child started by fork_exec_piped, with our ends of the pipes it was given (invalid for a
// stream on /dev/null). Hand the PID to a ChildProcess to have it ended and reaped.
struct PipedChild {
  pid_t pid = -1;
  UniqueFd in;   // we write, the child reads
  UniqueFd out;  // the child's standard output
  UniqueFd err;  // the child's standard error
};

// Starts `argv` as fork_exec does, with each standard stream on a new pipe of ours or on
// /dev/null. Throws std::runtime_error when a pipe or /dev/null cannot be opened or fork fails;
// nothing is left open then.
PipedChild fork_exec_piped(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, Stream in, Stream out, Stream err,
                           int death_signal);

// For the body of fork_call: drops every supplementary group and takes `id` as user and group
// id for good. False when the system refuses (the test does not run as root).
bool become_user(uid_t id);

// How a child ended, as tests compare it: its exit status, or 128 + the signal that killed it.
int exit_status(int wait_status);

// Owns a child process of the test: when the object goes it is stopped (SIGTERM, then SIGKILL
// after a grace period) and reaped, also when the test failed half-way. Move-only.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // The child's PID, also after it was reaped; -1 for none.
  pid_t pid() const { return pid_; }
  // Sends `signal` unless the child was reaped already.
  void signal(int signal) const;
  // Waits up to `timeout` for the child to end and reaps it: its exit_status, or nothing while
  // it runs. After that, returns the same status again.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it has not ended within `grace`; reaps it.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;  // readable once the child has ended
  std::optional<int> status_;
};

// Sends `signal` to the child `pid`, gives it 5 seconds to end, then kills it, and reaps it.
void stop_child(pid_t pid, int signal);

}  // namespace vindle::test
