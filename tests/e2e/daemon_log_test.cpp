// The daemon's log carries outside values cut at 1 KiB: a configured module name of 10 MB, or one
// of 60 KB sent through the control tool, leaves a log of a few KiB, not of megabytes.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "daemon_helpers.hpp"
#include "support/vindlectl.hpp"

namespace vindle::test {
namespace {

const std::string kCut = "\u2026";

TEST(DaemonLog, HugeNamesAreLoggedInPart) {
  XvfbServer x;
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(
      d, lua_bar(R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_center = {}, )"
                 R"(modules_right = {}, modules_left = { string.rep("m", 10 * 1024 * 1024) })")));
  const std::string shown_m(1024, 'm');
  EXPECT_TRUE(has_line_ending(d.lines(), " WARN Unknown module: " + shown_m + kCut)) << d.dump();
  EXPECT_TRUE(d.wait_for_line("Initialized modules: left=[\"" + shown_m.substr(2) + kCut +
                              ", center=[], right=[]"));

  const std::string name(60000, 'u');
  const auto update = run_vindlectl({"update", name}, d.runtime_dir().string());
  EXPECT_EQ(update.out, "OK\n") << update.err;
  EXPECT_TRUE(d.wait_for_line("IPC: update module '" + std::string(1024, 'u') + kCut +
                              "' command received"));

  d.send_signal(SIGHUP);
  EXPECT_TRUE(d.wait_for_line("Reload: loaded config with modules_left=[\"" + shown_m.substr(2) +
                              kCut + ", modules_right=[]"));
  ASSERT_TRUE(d.wait_for_line("Configuration reloaded successfully"));
  EXPECT_EQ(run_vindlectl({"quit"}, d.runtime_dir().string()).out, "OK\n");
  ASSERT_EQ(d.wait_exit(), 0);

  std::size_t logged = 0;
  for (const auto& line : d.lines()) logged += line.size() + 1;
  EXPECT_LT(logged, 64u * 1024u);
}

}  // namespace
}  // namespace vindle::test
