// Ending the real daemon: by command, by signal, by losing its X server, or by failing to start.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <optional>
#include <string>

#include "daemon_helpers.hpp"

namespace vindle::test {
namespace {

// The orderly end, in the order the daemon writes it.
const std::vector<std::string> kOrderlyEnd = {" INFO IPC server shutting down (channel closed)",
                                              " INFO Event loop terminated",
                                              " INFO Daemon shutdown complete",
                                              "DEBUG DaemonState dropped, cleaning up",
                                              "DEBUG BarWindow dropped (window ",
                                              "DEBUG Removed PID file"};

void expect_orderly_end(DaemonProcess& d, std::vector<std::string> before) {
  ASSERT_EQ(d.wait_exit(), 0) << d.dump();
  before.insert(before.end(), kOrderlyEnd.begin(), kOrderlyEnd.end());
  EXPECT_TRUE(lines_in_order(d.lines(), before));
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
  EXPECT_EQ(d.count("Removed PID file"), 1u) << d.dump();
  EXPECT_EQ(d.count("Failed to remove PID file"), 0u) << d.dump();
  EXPECT_EQ(d.err(), "");
  EXPECT_TRUE(files_removed(d));
}

TEST(DaemonShutdown, QuitAndTerminationSignalsEndInOrder) {
  struct Case {
    std::string name;
    std::function<void(DaemonProcess&)> stop;
    std::vector<std::string> lines;  // what comes before the common end
  };
  const std::vector<Case> cases = {
      {"quit",
       [](DaemonProcess& d) { EXPECT_EQ(d.request(R"({"command":"quit"})"), kOk); },
       {" INFO IPC: quit command received"}},
      {"SIGTERM",
       [](DaemonProcess& d) { d.send_signal(SIGTERM); },
       {"DEBUG Received SIGTERM", " INFO Received termination signal, shutting down"}},
      {"SIGINT",
       [](DaemonProcess& d) { d.send_signal(SIGINT); },
       {"DEBUG Received SIGINT", " INFO Received termination signal, shutting down"}},
  };
  XvfbServer x;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonProcess d(x.display());
    ASSERT_TRUE(starts_drawing(d));
    c.stop(d);
    expect_orderly_end(d, c.lines);
    // Nothing answers on the socket any more.
    EXPECT_FALSE(d.request(R"({"command":"status"})"));
  }
}

// The X server going away ends the daemon in order, not as a failure.
TEST(DaemonShutdown, LosingTheXServerEndsInOrder) {
  XvfbServer x;
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d));
  // Let the daemon finish drawing for the first exposure: a frame sent to a server that is
  // going away fails, which ends the daemon as an error instead.
  ASSERT_TRUE(wait_until([&] { return exposure_answered(d.lines()); })) << d.dump();
  x.stop();
  expect_orderly_end(d, {"ERROR X11 event error: "});
}

// Someone removed the PID file meanwhile: the end only warns about it.
TEST(DaemonShutdown, MissingPidFileAtTheEndOnlyWarns) {
  XvfbServer x;
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d));
  std::filesystem::remove(d.home()->pid_file());
  d.send_signal(SIGTERM);
  ASSERT_EQ(d.wait_exit(), 0) << d.dump();
  EXPECT_TRUE(lines_in_order(
      d.lines(), {" INFO Daemon shutdown complete",
                  " WARN Failed to remove PID file: No such file or directory (os error 2)"}));
  EXPECT_EQ(d.count("Removed PID file"), 0u);
}

// The error line holds only the outermost message of the error; the line after it tells why:
// which display could not be reached, or that DISPLAY is not set.
TEST(DaemonShutdown, NoXServerEndsStartUpWithAnError) {
  struct Case {
    std::optional<std::string> display;
    std::string cause;
  };
  const Case cases[] = {
      {":65000",  // no server listens there
       "Failed to connect to X11 server: no X server on display \":65000\" accepted the "
       "connection (none runs there, or it refused us)"},
      {std::nullopt, "Failed to connect to X11 server: DISPLAY is not set"},
      {"", "Failed to connect to X11 server: DISPLAY is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)"));
    DaemonProcess d(":65000");
    d.write_lua(quiet_bar());
    d.start({"-v", "daemon"}, {{"DISPLAY", c.display}});
    ASSERT_EQ(d.wait_exit(), 1) << d.dump();
    const auto lines = d.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(
        ends_with(lines[lines.size() - 2], "ERROR Daemon error: Failed to connect to X11 display"))
        << d.dump();
    EXPECT_TRUE(ends_with(lines.back(), "ERROR Caused by: " + c.cause)) << d.dump();
    EXPECT_TRUE(lines_in_order(lines, {"DEBUG Wrote PID ", " INFO Loaded config: height=32",
                                       "DEBUG Removed PID file", "ERROR Daemon error: "}));
    EXPECT_EQ(d.count("Connected to X11 display"), 0u);
    EXPECT_EQ(d.err(), "");
    EXPECT_TRUE(files_removed(d));
  }
}

}  // namespace
}  // namespace vindle::test
