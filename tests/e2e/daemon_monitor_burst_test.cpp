// Bursts of monitor changes under i3: several xrandr calls started at once, as a dock being
// plugged in while its monitors wake up. Neither the daemon nor i3 sees the changes in the order
// they were made, and i3 may take a bar in while its own idea of the outputs is still old. Once a
// burst has settled, every monitor has its bar, at its top-left corner and as wide as it, and i3
// keeps the bar's height free there.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "daemon_monitor_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

using namespace std::chrono_literals;

// True once `condition` has held for `span` without a break, within the usual deadline: the
// state it checks is where things came to rest, not a layout passing by.
bool holds_for(const std::function<bool()>& condition, std::chrono::milliseconds span) {
  std::optional<std::chrono::steady_clock::time_point> since;
  return wait_until(
      [&] {
        if (!condition()) {
          since.reset();
          return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!since) since = now;
        return now - *since >= span;
      },
      15s);
}

class DaemonMonitorBurst : public DaemonHotplug, public ::testing::WithParamInterface<int> {
 protected:
  // Two bursts that undo each other's layout. In each, a monitor is unplugged and plugged again
  // at once, so its bar may come back or not; the monitors never overlap, whatever order the
  // calls are made in.
  std::vector<std::vector<std::string>> burst(int round) {
    if (round % 2 == 0) {
      return {{"--output", "DUMMY1", "--off"},
              {"--output", "DUMMY1", "--mode", x->mode("DUMMY1", 1280, 1024), "--pos", "1920x100"},
              {"--output", "DUMMY0", "--mode", x->mode("DUMMY0", 1600, 900)},
              {"--output", "DUMMY2", "--mode", x->mode("DUMMY2", 1024, 768), "--pos", "3840x0"},
              {"--output", "DUMMY2", "--primary"}};
    }
    return {{"--output", "DUMMY2", "--off"},
            {"--output", "DUMMY1", "--mode", x->mode("DUMMY1", 1920, 1080), "--pos", "1920x0"},
            {"--output", "DUMMY0", "--mode", x->mode("DUMMY0", 1920, 1080)},
            {"--output", "DUMMY2", "--mode", x->mode("DUMMY2", 1024, 768), "--pos", "3840x50"},
            {"--output", "DUMMY0", "--primary"}};
  }

  // The bars and i3's workspace rectangles the monitors shown now call for, where things came to
  // rest.
  void expect_settled_on(const std::vector<XorgDummyServer::Placed>& monitors) {
    const auto [bars, rects] = layout_for(monitors);
    std::vector<Bar> shown;
    std::vector<std::pair<std::string, Geometry>> reserved;
    const bool settled = holds_for(
        [&] {
          shown = shown_bars(c.get());
          reserved = workspace_rects(*i3);
          return reserved == rects && bars_at(shown, bars);
        },
        500ms);
    EXPECT_TRUE(settled) << "bars " << ::testing::PrintToString(shown) << "\nexpected "
                         << ::testing::PrintToString(bars) << "\nworkspaces "
                         << ::testing::PrintToString(reserved) << "\n"
                         << d->dump() << i3->log();
  }

  // The daemon under i3 with a bar on DUMMY0 and one on DUMMY1 to its right.
  void start_on_two_monitors() {
    d->write_lua(quiet_bar(R"(modules_left = { "datetime" }, modules_right = { "memory" })"));
    i3.emplace(x->display(), dir.path());
    start();
    x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
    expect_settled_on(x->shown());
  }

  TempDir dir;
  std::optional<I3Process> i3;
};

TEST_P(DaemonMonitorBurst, EveryMonitorEndsWithItsOwnBar) {
  start_on_two_monitors();

  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    x->change_at_once(burst(round));
    expect_settled_on(x->shown());
    if (HasFailure()) break;
  }
  // The bars were laid out for the monitors they ended on.
  for (const auto& bar : shown_bars(c.get())) expect_presses_reach_both_ends(bar.where);
}

// The heart of a burst: an output unplugged and plugged again before the daemon looks. The
// daemon finds the monitors as they were, but i3 moved the bar of the output that went to another
// one meanwhile, under that one's bar, and keeps it there.
TEST_F(DaemonMonitorBurst, AMonitorUnpluggedAndPluggedAgainBeforeTheDaemonLooks) {
  start_on_two_monitors();
  const auto monitors = x->shown();

  d->send_signal(SIGSTOP);
  x->remove_monitor("DUMMY1");
  // i3 takes the bar of DUMMY1 to DUMMY0, under DUMMY0's own.
  EXPECT_TRUE(wait_until([&] {
    const auto bars = shown_bars(c.get());
    return bars.size() == 2 && bars[1].where == top_bar(0, kHeight, 1920);
  })) << ::testing::PrintToString(shown_bars(c.get()))
      << i3->log();
  x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  EXPECT_TRUE(wait_until([&] { return workspace_rects(*i3).size() == 2; })) << i3->log();
  d->send_signal(SIGCONT);
  expect_settled_on(monitors);
  for (const auto& bar : shown_bars(c.get())) expect_presses_reach_both_ends(bar.where);
}

// A window manager too busy to let a withdrawn bar go within a second, while the output the bar
// was on goes: the bar is placed all the same, and once the window manager is back, it ends
// shown on its monitor.
TEST_F(DaemonMonitorBurst, AWindowManagerSlowToLetAWithdrawnBarGo) {
  start_on_two_monitors();

  ::kill(i3->pid(), SIGSTOP);
  x->arrange({{"DUMMY2", 1024, 768, 3840, 0}}, {"DUMMY1"});
  EXPECT_TRUE(d->wait_for_line("placing it all the same")) << d->dump();
  ::kill(i3->pid(), SIGCONT);
  expect_settled_on(x->shown());
  for (const auto& bar : shown_bars(c.get())) expect_presses_reach_both_ends(bar.where);
}

// Thirty rounds in all, ten per test so that each stays within a test's time.
INSTANTIATE_TEST_SUITE_P(Rounds, DaemonMonitorBurst, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace vindle::test
