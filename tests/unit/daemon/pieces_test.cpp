// The main loop's pure pieces and the PID file, on real files and real signals.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/pid_file.hpp"
#include "daemon/signals.hpp"
#include "daemon/ticker.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace vindle::daemon {
namespace {

TEST(Loop, BranchChoiceIsCyclicFromTheStart) {
  const bool ready[4] = {false, true, false, true};
  EXPECT_EQ(choose_branch(ready, 0), 1);
  EXPECT_EQ(choose_branch(ready, 1), 1);
  EXPECT_EQ(choose_branch(ready, 2), 3);
  EXPECT_EQ(choose_branch(ready, 3), 3);
  const bool none[4] = {};
  EXPECT_EQ(choose_branch(none, 2), -1);
}

TEST(Loop, TickerReplaysEveryMissedTick) {
  Ticker ticker(std::chrono::milliseconds(10));
  pollfd p{ticker.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1) << "first tick is due at once";
  // Let several periods pass without taking any, as a busy loop would.
  const auto busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(55);
  while (std::chrono::steady_clock::now() < busy_until) {
  }
  ticker.absorb();
  int taken = 0;
  while (ticker.take()) ++taken;
  EXPECT_GE(taken, 5);
  EXPECT_FALSE(ticker.ready());
}

TEST(PidFile, ParsesTrimmedSigned32BitNumbers) {
  EXPECT_EQ(parse_pid("42\n"), 42);
  EXPECT_EQ(parse_pid(" +42 "), 42);
  EXPECT_EQ(parse_pid("-1"), -1);
  EXPECT_EQ(parse_pid("2147483647"), 2147483647);
  for (const char* bad : {"", "  ", "abc", "4x", "+", "2147483648", "99999999999999999999"}) {
    EXPECT_THROW(parse_pid(bad), Error) << bad;
  }
}

// Without an absolute XDG_RUNTIME_DIR the file is in our own directory in /tmp, never in /tmp
// itself, where another user could put a file of that name first.
TEST(PidFile, PathNeedsAnAbsoluteRuntimeDirectory) {
  const std::string own = fmt::format("/tmp/vindle-{}/vindle.pid", geteuid());
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"/run/user/7", "/run/user/7/vindle.pid"},
      {"/run/user/7/", "/run/user/7/vindle.pid"},
      {"relative/dir", own},
      {"", own},
      {std::nullopt, own},
  };
  for (const auto& [value, expected] : cases) {
    test::ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(pid_file_path(), expected) << value.value_or("(unset)");
  }
}

TEST(Signals, PendingSignalsAreTakenFromTheStartPointAndNoneIsLost) {
  log::Capture capture;
  SignalHandler signals;
  EXPECT_FALSE(signals.try_recv(0).has_value());
  raise(SIGHUP);
  raise(SIGTERM);
  pollfd p{signals.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  // Start at SIGHUP: reload first, then the terminate that stayed pending.
  EXPECT_EQ(signals.try_recv(2), DaemonSignal::Reload);
  ASSERT_EQ(poll(&p, 1, 0), 1) << "a signal still pending keeps the descriptor readable";
  EXPECT_EQ(signals.try_recv(2), DaemonSignal::Terminate);
  EXPECT_FALSE(signals.try_recv(0).has_value());
  raise(SIGINT);
  raise(SIGINT);  // merged
  EXPECT_EQ(signals.try_recv(1), DaemonSignal::Terminate);
  EXPECT_FALSE(signals.try_recv(0).has_value());
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Received SIGHUP"));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Received SIGTERM"));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Received SIGINT"));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Signal handlers registered"));
}

// What a configuration script that runs meanwhile is asked: is the daemon about to end? Only
// SIGTERM and SIGINT say so, until the loop takes them.
TEST(Signals, TerminatePendingUntilTaken) {
  SignalHandler signals;
  EXPECT_FALSE(SignalHandler::terminate_pending());
  raise(SIGHUP);
  EXPECT_FALSE(SignalHandler::terminate_pending());
  for (const int signo : {SIGTERM, SIGINT}) {
    raise(signo);
    EXPECT_TRUE(SignalHandler::terminate_pending()) << signo;
    EXPECT_TRUE(SignalHandler::terminate_pending()) << "asking takes nothing";
    while (signals.try_recv(0) != DaemonSignal::Terminate) {
    }
    EXPECT_FALSE(SignalHandler::terminate_pending()) << signo;
  }
}

// The handler raises its flag before it writes the wake-up, so try_recv can take the flag of a
// signal whose wake-up is written just after: the descriptor is then readable with nothing
// pending. Once poll() has reported it, such a wake-up must not survive the check, or poll()
// would return at once on every pass; a check without a wake-up reads nothing.
TEST(Signals, AWakeUpWithNoSignalBehindItIsCleared) {
  SignalHandler signals;
  const std::uint64_t one = 1;
  ASSERT_EQ(write(signals.fd(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  pollfd p{signals.fd(), POLLIN, 0};
  EXPECT_FALSE(signals.pending());
  EXPECT_EQ(poll(&p, 1, 0), 1) << "the flags alone were asked";
  EXPECT_FALSE(signals.pending(/*woken=*/true));
  EXPECT_EQ(poll(&p, 1, 0), 0);
  // A real signal still wakes the loop and stays pending.
  raise(SIGHUP);
  EXPECT_TRUE(signals.pending());
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(signals.try_recv(0), DaemonSignal::Reload);
}

}  // namespace
}  // namespace vindle::daemon
