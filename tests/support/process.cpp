/*
 * Runs a child with both output streams on pipes and one deadline for everything it does.
 * run_program() first drains the pipes, then waits for the exit, and kills the child if either
 * phase overruns. Timeouts and sanitizer reports become non-fatal test failures, so the caller
 * still gets the collected result.
 */
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/child.hpp"

extern char** environ;

namespace vindle::test {

std::vector<std::string> build_environment(const EnvChanges& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const auto name = entry.substr(0, entry.find('='));
    // Names in `env` are left out here whether they are set or removed; the loop below appends
    // only those with a value. This keeps a changed variable from appearing twice.
    if (!env.count(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : env) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

bool has_sanitizer_report(std::string_view err) {
  for (auto at = err.find("SUMMARY: "); at != std::string_view::npos;
       at = err.find("SUMMARY: ", at + 1)) {
    // Without a line feed, find gives npos and the length becomes huge, so substr takes the rest
    // of the text.
    const auto line = err.substr(at, err.find('\n', at) - at);
    if (line.find("Sanitizer") != std::string_view::npos) return true;
  }
  return false;
}

RunResult run_program(const std::vector<std::string>& argv, const EnvChanges& env,
                      std::chrono::milliseconds timeout) {
  auto piped = fork_exec_piped(argv, build_environment(env), Stream::Null, Stream::Pipe,
                               Stream::Pipe, SIGKILL);
  ChildProcess child(piped.pid);

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both pipes are polled together, because a child blocked on a full pipe would never finish if
  // only the other one were read.
  pollfd fds[2] = {{piped.out.get(), POLLIN, 0}, {piped.err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  bool timed_out = false;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so a finished stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  piped.out.reset();
  piped.err.reset();
  // A child that closed its streams but runs on is held to the same deadline.
  std::optional<int> status;
  if (!timed_out) {
    // Rounding up keeps a remainder of 0.4 ms as 1 ms instead of 0, and max turns an already
    // passed deadline into a wait of 0.
    status = child.wait(std::max(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
        std::chrono::milliseconds(0)));
  }
  // Reached after a timeout in either phase. The second wait collects the killed child; if that
  // fails too, the status stays -1.
  if (!status) {
    timed_out = true;
    child.signal(SIGKILL);
    status = child.wait(std::chrono::seconds(10));
  }
  result.status = status.value_or(-1);
  if (timed_out) ADD_FAILURE() << argv[0] << " did not finish in time and was killed";
  if (has_sanitizer_report(result.err)) {
    ADD_FAILURE() << argv[0] << "'s sanitizer reported:\n" << result.err;
  }
  return result;
}

}  // namespace vindle::test
