// A configuration script that never ends, or tries to end the daemon, with the real daemon: the
// bar still starts and reloads, and a termination signal still ends it in order.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "daemon_helpers.hpp"

namespace vindle::test {
namespace {

constexpr std::string_view kLoopingScript = "vyx.bar = { height = 50 }\nwhile true do end\n";
constexpr std::string_view kQuietToml = "height = 24\nmodules_left = []\nmodules_right = []\n";

const std::vector<std::string> kOrderlyEnd = {
    "DEBUG Received SIGTERM", " INFO Received termination signal, shutting down",
    " INFO Event loop terminated", " INFO Daemon shutdown complete", "DEBUG Removed PID file"};

std::string lua_warning(const DaemonProcess& d, std::string_view reason) {
  return fmt::format(" WARN Failed to load Lua config: Failed to execute {}: {}",
                     d.home()->lua_file().string(), reason);
}

void expect_orderly_end(DaemonProcess& d, std::vector<std::string> before) {
  ASSERT_EQ(d.wait_exit(), 0) << d.dump();
  before.insert(before.end(), kOrderlyEnd.begin(), kOrderlyEnd.end());
  EXPECT_TRUE(lines_in_order(d.lines(), before)) << d.dump();
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
  EXPECT_TRUE(files_removed(d));
}

// At a reload the script is ended after 5 seconds and the TOML file configures the bar; a
// SIGTERM while the script runs again ends it at once, and the daemon in order.
TEST(DaemonLuaLimits, ScriptThatNeverEndsAtAReload) {
  XvfbServer x;
  DaemonProcess d(x.display());
  d.write_toml(std::string(kQuietToml));
  ASSERT_TRUE(starts_drawing(d, quiet_bar("height = 40")));
  auto c = x.connect();
  const xcb_window_t bar = wait_for_single_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();

  d.write_lua(std::string(kLoopingScript));
  d.send_signal(SIGHUP);
  ASSERT_TRUE(d.wait_for_line("Configuration reloaded successfully", 20s)) << d.dump();
  EXPECT_TRUE(lines_in_order(
      d.lines(),
      {" INFO Reloading configuration...", lua_warning(d, "script ran longer than 5 seconds"),
       " INFO Loaded config from TOML: ", " INFO Bar height changed: 40 -> 24"}))
      << d.dump();
  EXPECT_TRUE(wait_until([&] { return window_state(c.get(), bar).height == 24; }));
  EXPECT_TRUE(d.running());

  EXPECT_EQ(d.request(R"({"command":"reload"})"), kOk);
  ASSERT_TRUE(d.wait_for_count("Reloading configuration...", 2)) << d.dump();
  d.send_signal(SIGTERM);
  // Had the signal not ended the script, its time would have: the warning tells which.
  expect_orderly_end(d, {" INFO IPC: reload command received",
                         lua_warning(d, "script interrupted: the daemon is terminating"),
                         " INFO Configuration reloaded successfully"});
}

// At start-up the signal handlers are in place before the script runs: a SIGTERM ends the
// script, start-up completes on the defaults, and the daemon ends in order.
TEST(DaemonLuaLimits, SigtermDuringAStartUpScriptEndsInOrder) {
  XvfbServer x;
  DaemonProcess d(x.display());
  d.write_lua(std::string(kLoopingScript));
  d.start();
  ASSERT_TRUE(d.wait_for_line("Loading config from")) << d.dump();
  d.send_signal(SIGTERM);
  expect_orderly_end(d, {lua_warning(d, "script interrupted: the daemon is terminating"),
                         " INFO Using default configuration", " INFO Entering main event loop"});
}

// os.exit in the script neither ends the daemon nor leaves its files: it is a failing script.
TEST(DaemonLuaLimits, ExitInTheScriptIsRefused) {
  XvfbServer x;
  DaemonProcess d(x.display());
  d.write_toml(std::string(kQuietToml));
  d.write_lua(quiet_bar() + "os.exit(0)\n");
  d.start();
  ASSERT_TRUE(d.wait_for_line(kFirstFrame)) << d.dump();
  d.send_signal(SIGHUP);
  ASSERT_TRUE(d.wait_for_line("Configuration reloaded successfully")) << d.dump();
  EXPECT_EQ(d.count(lua_warning(d, "os.exit is disabled in safe mode")), 2u) << d.dump();
  EXPECT_EQ(d.count(" INFO Loaded config from TOML: "), 2u) << d.dump();
  EXPECT_TRUE(d.running());
  EXPECT_EQ(d.request(R"({"command":"status"})"), kOk);
}

}  // namespace
}  // namespace vindle::test
