// One daemon per user: the PID file of the real daemon.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "daemon_helpers.hpp"
#include "support/vindlectl.hpp"

namespace vindle::test {
namespace {

TEST(DaemonPidFile, SecondDaemonIsRefusedAndLeavesTheFirstAlone) {
  XvfbServer x;
  DaemonProcess first(x.display());
  ASSERT_TRUE(starts_drawing(first));

  DaemonProcess second(x.display(), first.home());
  second.start();
  ASSERT_EQ(second.wait_exit(), 1) << second.dump();
  const auto pid_file = first.home()->pid_file().string();
  EXPECT_TRUE(has_line_ending(
      second.lines(),
      fmt::format("ERROR Daemon error: vindle daemon already running (PID {}). If this is "
                  "incorrect, remove {}",
                  first.pid(), pid_file)))
      << second.dump();
  EXPECT_EQ(second.count("Connected to X11 display"), 0u);
  EXPECT_EQ(second.err(), "");

  // The refused start touched neither the first daemon's PID file nor its socket.
  EXPECT_TRUE(first.running());
  EXPECT_EQ(read_file(pid_file), fmt::format("{}\n", first.pid()));
  EXPECT_EQ(first.request(R"({"command":"status"})"), kOk);
}

// A runtime directory that does not exist: start-up ends with the system's reason, and the line
// after it names the PID file that could not be made.
TEST(DaemonPidFile, APidFileThatCannotBeMadeIsNamed) {
  const TempDir dir;
  const auto missing = dir.path() / "nonexistent";
  DaemonProcess d(":65000");  // never reached
  d.write_lua(quiet_bar());
  d.start({"-v", "daemon"}, {{"XDG_RUNTIME_DIR", missing.string()}});
  ASSERT_EQ(d.wait_exit(), 1) << d.dump();
  const auto lines = d.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(ends_with(lines[lines.size() - 2],
                        "ERROR Daemon error: No such file or directory (os error 2)"))
      << d.dump();
  EXPECT_TRUE(ends_with(lines.back(), "ERROR Caused by: Cannot create the PID file " +
                                          (missing / "vindle.pid").string()))
      << d.dump();
  EXPECT_EQ(d.err(), "");
}

// A PID file naming a process that does not exist is left over from a daemon that was killed:
// it is replaced.
TEST(DaemonPidFile, StalePidFileIsReplaced) {
  XvfbServer x;
  const int dead = unused_pid();
  for (const auto& [content, logged] :
       std::vector<std::pair<std::string, int>>{{fmt::format("{}\n", dead), dead}, {"-1", -1}}) {
    SCOPED_TRACE(content);
    DaemonProcess d(x.display());
    d.write_lua(quiet_bar());
    const auto pid_file = d.home()->pid_file();
    std::ofstream(pid_file) << content;
    d.start();
    ASSERT_TRUE(d.wait_for_line(kFirstFrame)) << d.dump();
    EXPECT_TRUE(lines_in_order(d.lines(),
                               {fmt::format(" WARN Removing stale PID file for PID {}", logged),
                                fmt::format("DEBUG Wrote PID {} to {}", d.pid(), pid_file.string()),
                                "Connected to X11 display"}));
    EXPECT_EQ(read_file(pid_file), fmt::format("{}\n", d.pid()));
  }
}

// A daemon killed outright leaves its PID file and its socket behind; the next one replaces both.
TEST(DaemonPidFile, KilledDaemonsFilesAreReplacedByTheNextStart) {
  XvfbServer x;
  DaemonProcess killed(x.display());
  ASSERT_TRUE(starts_drawing(killed));
  killed.send_signal(SIGKILL);
  ASSERT_EQ(killed.wait_exit(), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(killed.home()->pid_file()));
  ASSERT_TRUE(std::filesystem::is_socket(killed.home()->socket_file()));

  DaemonProcess next(x.display(), killed.home());
  ASSERT_TRUE(starts_drawing(next));
  EXPECT_TRUE(lines_in_order(next.lines(),
                             {fmt::format(" WARN Removing stale PID file for PID {}", killed.pid()),
                              " INFO IPC server listening on "}));
  EXPECT_EQ(read_file(next.home()->pid_file()), fmt::format("{}\n", next.pid()));
  EXPECT_EQ(next.request(R"({"command":"status"})"), kOk);
}

// Two daemons of one user started at the same moment: one runs, the other is refused and names
// it, and the refused one leaves the running one's files alone.
TEST(DaemonPidFile, OfTwoDaemonsStartedTogetherOneRuns) {
  XvfbServer x;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    DaemonProcess a(x.display());
    DaemonProcess b(x.display(), a.home());
    a.write_lua(quiet_bar());
    a.start();
    b.start();
    ASSERT_TRUE(wait_until([&] { return !a.running() || !b.running(); })) << a.dump() << b.dump();
    DaemonProcess& loser = a.running() ? b : a;
    DaemonProcess& winner = a.running() ? a : b;
    EXPECT_EQ(loser.wait_exit(), 1) << loser.dump();
    EXPECT_TRUE(has_line_ending(
        loser.lines(),
        fmt::format("ERROR Daemon error: vindle daemon already running (PID {}). If this is "
                    "incorrect, remove {}",
                    winner.pid(), a.home()->pid_file().string())))
        << loser.dump();
    ASSERT_TRUE(winner.wait_for_line(kFirstFrame)) << winner.dump();
    EXPECT_EQ(read_file(a.home()->pid_file()), fmt::format("{}\n", winner.pid()));
    EXPECT_EQ(winner.request(R"({"command":"status"})"), kOk);
    winner.send_signal(SIGTERM);
    EXPECT_EQ(winner.wait_exit(), 0) << winner.dump();
    EXPECT_TRUE(files_removed(winner));
  }
}

// Someone removed a running daemon's PID file (a cleaner of the temporary directory, say): a
// second start finds the first daemon answering on the control socket and is refused, naming it.
// The first keeps its socket, its bar and its tray; vindlectl still reaches and stops it.
TEST(DaemonPidFile, ADaemonWhosePidFileWasRemovedKeepsItsSocket) {
  XvfbServer x;
  auto c = x.connect();
  DaemonProcess first(x.display());
  ASSERT_TRUE(starts_drawing(first));
  const auto socket = first.home()->socket_file();
  struct stat before {};
  ASSERT_EQ(::stat(socket.c_str(), &before), 0);
  std::filesystem::remove(first.home()->pid_file());

  DaemonProcess second(x.display(), first.home());
  second.start();
  ASSERT_EQ(second.wait_exit(), 1) << second.dump();
  // The first daemon has just answered: the way out is to stop it, not to remove its socket.
  EXPECT_TRUE(has_line_ending(
      second.lines(),
      fmt::format("ERROR Daemon error: vindle daemon already running (PID {}), answering on {}; "
                  "stop it with `vindlectl quit`",
                  first.pid(), socket.string())))
      << second.dump();
  // Refused before it made a bar or took the tray.
  EXPECT_EQ(second.count("Connected to X11 display"), 0u) << second.dump();
  EXPECT_EQ(bar_windows(c.get()).size(), 1u);
  // The refused start removed only its own PID file.
  EXPECT_FALSE(std::filesystem::exists(first.home()->pid_file()));
  struct stat after {};
  ASSERT_EQ(::stat(socket.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the first daemon's socket is still in place";

  const auto status = run_vindlectl({"status"}, first.runtime_dir().string());
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "OK\n");
  EXPECT_EQ(run_vindlectl({"quit"}, first.runtime_dir().string()).status, 0);
  EXPECT_EQ(first.wait_exit(), 0) << first.dump();
}

// Someone removed both files of a running daemon and a second daemon started: stopping the first
// leaves the second's PID file and socket in place.
TEST(DaemonPidFile, StoppingADaemonLeavesAnotherDaemonsFiles) {
  XvfbServer x;
  DaemonProcess first(x.display());
  ASSERT_TRUE(starts_drawing(first));
  std::filesystem::remove(first.home()->pid_file());
  std::filesystem::remove(first.home()->socket_file());
  DaemonProcess second(x.display(), first.home());
  second.start();
  ASSERT_TRUE(second.wait_for_line(kFirstFrame)) << second.dump();

  first.send_signal(SIGTERM);
  ASSERT_EQ(first.wait_exit(), 0) << first.dump();
  const auto pid_file = first.home()->pid_file();
  EXPECT_TRUE(has_line_ending(
      first.lines(), fmt::format(" WARN Failed to remove PID file: {} no longer holds our PID",
                                 pid_file.string())))
      << first.dump();
  EXPECT_EQ(read_file(pid_file), fmt::format("{}\n", second.pid()));
  EXPECT_TRUE(std::filesystem::is_socket(first.home()->socket_file()));
  EXPECT_EQ(second.request(R"({"command":"status"})"), kOk);

  second.send_signal(SIGTERM);
  ASSERT_EQ(second.wait_exit(), 0) << second.dump();
  EXPECT_EQ(second.count("Removed PID file"), 1u) << second.dump();
  EXPECT_TRUE(files_removed(second));
}

}  // namespace
}  // namespace vindle::test
