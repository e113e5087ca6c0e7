// The main loop's pure pieces and the PID file, on real files and real signals.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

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

TEST(PidFile, PathNeedsAnAbsoluteRuntimeDirectory) {
  {
    test::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(pid_file_path(), "/run/user/7/vindle.pid");
  }
  test::ScopedEnv env("XDG_RUNTIME_DIR", "relative/dir");
  EXPECT_EQ(pid_file_path(), "/tmp/vindle.pid");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PidFile, WriteCheckStaleLiveAndRemoval) {
  test::TempDir dir;
  test::ScopedEnv env("XDG_RUNTIME_DIR", dir.str());
  const auto path = dir.str() + "/vindle.pid";
  log::Capture capture;

  check_existing_daemon();  // no file
  write_pid_file();
  EXPECT_EQ(read_file(path), std::to_string(getpid()) + "\n");

  // A PID that is never assigned: stale, removed.
  std::ifstream max_in("/proc/sys/kernel/pid_max");
  int pid_max = 0;
  max_in >> pid_max;
  dir.write("vindle.pid", std::to_string(pid_max) + "\n");
  check_existing_daemon();
  EXPECT_TRUE(capture.has(spdlog::level::warn,
                          "Removing stale PID file for PID " + std::to_string(pid_max)));
  EXPECT_FALSE(std::filesystem::exists(path));

  // A live process, even one that is no daemon, blocks start-up and the file stays.
  dir.write("vindle.pid", "1\n");
  try {
    check_existing_daemon();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "vindle daemon already running (PID 1). If this is incorrect, remove " + path);
  }
  EXPECT_EQ(read_file(path), "1\n");

  dir.write("vindle.pid", "");
  EXPECT_THROW(check_existing_daemon(), Error);
  EXPECT_TRUE(std::filesystem::exists(path));

  { PidGuard guard; }
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Removed PID file"));
  { PidGuard guard; }
  EXPECT_TRUE(capture.has(spdlog::level::warn,
                          "Failed to remove PID file: No such file or directory (os error 2)"));
}

// A file left by a daemon that was killed can name the PID this start happens to get (PIDs are
// handed out again, and a session started the same way gets the same ones). That process is the
// one starting, not a daemon already running: the file is stale.
TEST(PidFile, OurOwnPidIsStale) {
  test::TempDir dir;
  test::ScopedEnv env("XDG_RUNTIME_DIR", dir.str());
  log::Capture capture;
  dir.write("vindle.pid", std::to_string(getpid()) + "\n");
  EXPECT_NO_THROW(check_existing_daemon());
  EXPECT_TRUE(capture.has(spdlog::level::warn,
                          "Removing stale PID file for PID " + std::to_string(getpid())));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "vindle.pid"));
}

TEST(PidFile, NeverFollowsASymlink) {
  test::TempDir dir;
  test::ScopedEnv env("XDG_RUNTIME_DIR", dir.str());
  const auto victim = dir.write("victim", "precious\n");
  std::filesystem::create_symlink(victim, dir.path() / "vindle.pid");
  EXPECT_THROW(check_existing_daemon(), Error);
  EXPECT_THROW(write_pid_file(), Error);
  EXPECT_EQ(read_file(victim.string()), "precious\n");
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

// The handler raises its flag before it writes the wake-up, so try_recv can take the flag of a
// signal whose wake-up is written just after: the descriptor is then readable with nothing
// pending. The main loop sleeps in poll() only when nothing is pending, so such a wake-up must
// not survive that check, or poll() would return at once on every pass.
TEST(Signals, AWakeUpWithNoSignalBehindItIsCleared) {
  SignalHandler signals;
  const std::uint64_t one = 1;
  ASSERT_EQ(write(signals.fd(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_FALSE(signals.pending());
  pollfd p{signals.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  // A real signal still wakes the loop and stays pending.
  raise(SIGHUP);
  EXPECT_TRUE(signals.pending());
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(signals.try_recv(0), DaemonSignal::Reload);
}

}  // namespace
}  // namespace vindle::daemon
