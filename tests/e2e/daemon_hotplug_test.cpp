// Monitors added, moved, resized and removed under a running daemon, on Xorg with the dummy
// driver. Each xrandr change arrives as a burst of RandR events with passing layouts in between:
// the tests wait for the bars' final state and never count events.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "daemon_monitor_helpers.hpp"
#include "daemon_tray_helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/x_resources.hpp"

namespace vindle::test {
namespace {

TEST_F(DaemonHotplug, BarsFollowMonitorsAddedMovedResizedAndRemoved) {
  start();
  const auto first = wait_for_bars(c.get(), {top_bar(0, 0, 1920)}).at(0).window;

  x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  auto bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 0, 1280)});
  ASSERT_EQ(bars.size(), 2u) << d->dump();
  EXPECT_EQ(bars[0].window, first) << "the first bar's window is kept";
  expect_struts(c.get(), bars[1].window, 1920, 0, 1280);
  const auto second = bars[1].window;
  EXPECT_TRUE(wait_until([&] { return shows_a_block(c.get(), second, 1280); }))
      << "the new bar gets a frame";

  // Moved: the same window, with struts for its new place.
  x->add_monitor("DUMMY1", 1280, 1024, 1920, 200);
  bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 200, 1280)});
  ASSERT_EQ(bars.size(), 2u) << d->dump();
  EXPECT_EQ(bars[1].window, second);
  expect_struts(c.get(), second, 1920, 200, 1280);
  EXPECT_TRUE(
      d->wait_for_line("Updating bar for 'DUMMY1': 1280x32 at (1920, 0) -> 1280x32 at (1920, 200)"))
      << d->dump();

  // Resized: the same window again, the configured height kept.
  x->add_monitor("DUMMY1", 1600, 900, 1920, 200);
  bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 200, 1600)});
  ASSERT_EQ(bars.size(), 2u) << d->dump();
  EXPECT_EQ(bars[1].window, second);
  expect_struts(c.get(), second, 1920, 200, 1600);

  x->remove_monitor("DUMMY1");
  bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920)});
  ASSERT_EQ(bars.size(), 1u) << d->dump();
  EXPECT_EQ(bars[0].window, first);
  EXPECT_TRUE(wait_until([&] { return !window_exists(c.get(), second); }))
      << "a bar let go is destroyed";
  expect_struts(c.get(), first, 0, 0, 1920);
  EXPECT_TRUE(d->wait_for_line("Monitor count changed (2 -> 1), recreating bars")) << d->dump();
  EXPECT_TRUE(d->wait_for_line("Monitor change handled successfully")) << d->dump();
}

// The first bar's window is the one the tray embeds its icons into: when the number of monitors
// changes it is fitted to the first monitor instead of being replaced. Bars made while the bars
// are hidden stay unmapped until shown.
TEST_F(DaemonHotplug, FirstBarWindowIsKeptWhenTheCountChanges) {
  x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  start();
  const auto start_bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 0, 1280)});
  ASSERT_EQ(start_bars.size(), 2u) << d->dump();
  const auto first = start_bars[0].window;
  ASSERT_EQ(d->request(R"({"command":"hide"})"), kOk);
  ASSERT_TRUE(wait_until([&] { return shown_bars(c.get()).empty(); }));

  // DUMMY1 is left alone; xrandr moves it to the origin.
  x->remove_monitor("DUMMY0");
  EXPECT_TRUE(wait_until([&] { return geometry(c.get(), first) == top_bar(0, 0, 1280); }))
      << geometry(c.get(), first);
  expect_struts(c.get(), first, 0, 0, 1280);
  EXPECT_TRUE(d->wait_for_line("Monitor count changed (2 -> 1), recreating bars")) << d->dump();
  EXPECT_TRUE(d->wait_for_line("Updating bar for 'DUMMY1': 1920x32 at (0, 0) -> 1280x32"))
      << d->dump();
  EXPECT_TRUE(wait_until([&] { return !window_exists(c.get(), start_bars[1].window); }));

  ASSERT_EQ(d->request(R"({"command":"show"})"), kOk);
  auto bars = wait_for_bars(c.get(), {top_bar(0, 0, 1280)});
  ASSERT_EQ(bars.size(), 1u) << d->dump();
  EXPECT_EQ(bars[0].window, first);

  x->add_monitor("DUMMY0", 1920, 1080, 1280, 0);
  bars = wait_for_bars(c.get(), {top_bar(0, 0, 1280), top_bar(1280, 0, 1920)});
  ASSERT_EQ(bars.size(), 2u) << d->dump();
  EXPECT_EQ(bars[0].window, first);
  EXPECT_NE(bars[1].window, start_bars[1].window) << "the other bars are made anew";
  expect_struts(c.get(), bars[1].window, 1280, 0, 1920);
}

// With every output off RandR lists no monitor: the bars stay as they were until one comes back.
TEST_F(DaemonHotplug, NoMonitorLeftKeepsTheBars) {
  start();
  const auto first = wait_for_bars(c.get(), {top_bar(0, 0, 1920)}).at(0).window;

  x->remove_monitor("DUMMY0");
  ASSERT_TRUE(d->wait_for_line(" WARN No monitors found after change")) << d->dump();
  EXPECT_EQ(geometry(c.get(), first), top_bar(0, 0, 1920));
  EXPECT_EQ(window_state(c.get(), first).map_state, XCB_MAP_STATE_VIEWABLE);

  x->add_monitor("DUMMY0", 1600, 900, 0, 0);
  const auto bars = wait_for_bars(c.get(), {top_bar(0, 0, 1600)});
  ASSERT_EQ(bars.size(), 1u) << d->dump();
  EXPECT_EQ(bars[0].window, first);
  EXPECT_EQ(d->count("Monitor count changed"), 0u);
}

// A monitor plugged in and out again and again: every bar let go is freed on the server with its
// graphics context and colormap, so what the daemon holds there stays the same over the cycles.
TEST_F(DaemonHotplug, PluggingAMonitorInAndOutLeavesNothingBehindOnTheServer) {
  start();
  wait_for_bars(c.get(), {top_bar(0, 0, 1920)});
  const auto before = x_resources_of(x->display(), d->pid());
  ASSERT_EQ(before.count("WINDOW"), 1u) << ::testing::PrintToString(before);
  ASSERT_EQ(before.at("WINDOW"), 1) << ::testing::PrintToString(before);

  constexpr int kCycles = 10;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
    ASSERT_EQ(wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 0, 1280)}).size(), 2u)
        << d->dump();
    x->remove_monitor("DUMMY1");
    ASSERT_EQ(wait_for_bars(c.get(), {top_bar(0, 0, 1920)}).size(), 1u) << d->dump();
  }
  ASSERT_TRUE(d->wait_for_count("Monitor change handled successfully", 2 * kCycles)) << d->dump();
  std::map<std::string, int> after;
  const auto counts = [&](const std::map<std::string, int>& all) {
    return std::vector<int>{all.at("WINDOW"), all.at("GC"), all.at("COLORMAP")};
  };
  // The last change may still be on its way to the server.
  wait_until([&] {
    after = x_resources_of(x->display(), d->pid());
    return counts(after) == counts(before);
  });
  EXPECT_EQ(counts(after), counts(before)) << "before: " << ::testing::PrintToString(before)
                                           << "\nafter: " << ::testing::PrintToString(after);
  EXPECT_EQ(bar_windows(c.get()).size(), 1u);
}

// A change of monitors comes as a burst of RandR events, and a dock being plugged makes several
// changes at once. Five changes that reach a daemon together are followed once, by one frame.
TEST_F(DaemonHotplug, ABurstOfChangesIsFollowedOnceAndDrawnOnce) {
  d->write_lua(quiet_bar());  // no module: every frame comes from the monitors
  x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  start();
  wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 0, 1280)});
  // The exposures at start-up are answered: nothing is asked any more.
  ASSERT_TRUE(wait_until([&] {
    const auto lines = d->lines();
    return d->count(kExposed) >= 2 && !lines.empty() &&
           (contains(lines.back(), kFirstFrame) || contains(lines.back(), kExposureCovered));
  })) << d->dump();
  const auto handled = d->count("Handling monitor change...");
  const auto frames = d->count(kFirstFrame);
  const auto exposed = d->count(kExposed) - d->count(kExposureCovered);

  d->send_signal(SIGSTOP);
  for (const int y : {40, 80, 120, 160, 200}) x->add_monitor("DUMMY1", 1280, 1024, 1920, y);
  d->send_signal(SIGCONT);
  const auto bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 200, 1280)});
  ASSERT_EQ(bars.size(), 2u) << d->dump();
  ASSERT_TRUE(d->wait_for_count("Monitor change handled successfully", handled + 1)) << d->dump();
  ASSERT_TRUE(d->wait_for_count(kFirstFrame, frames + 1)) << d->dump();
  expect_struts(c.get(), bars[1].window, 1920, 200, 1280);
  EXPECT_EQ(d->count("Handling monitor change..."), handled + 1) << d->dump();
  // Only an exposure that no later frame painted over may draw another.
  const auto exposures = d->count(kExposed) - d->count(kExposureCovered) - exposed;
  EXPECT_LE(d->count(kFirstFrame), frames + 1 + exposures) << d->dump();
}

// Under a window manager the bars are managed docks: it places them, and it may take a move or a
// resize its own way. Whatever the monitors do, every bar ends at the top of its monitor and the
// window manager keeps its height free there.
TEST_F(DaemonHotplug, UnderI3EveryBarEndsAtTheTopOfItsMonitorWithItsSpaceReserved) {
  TempDir dir;
  I3Process i3(x->display(), dir.path());
  start();
  const auto first = wait_for_bars(c.get(), {top_bar(0, 0, 1920)}).at(0).window;
  using Rects = std::vector<std::pair<std::string, Geometry>>;
  const auto reserved = [&](const Rects& expected) {
    Rects now;
    const bool settled = wait_until([&] {
      now = workspace_rects(i3);
      return now == expected;
    });
    EXPECT_TRUE(settled) << ::testing::PrintToString(now) << "\n" << d->dump() << i3.log();
  };
  reserved({{"DUMMY0", {0, kHeight, 1920, 1080 - kHeight}}});

  x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  auto bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 0, 1280)});
  ASSERT_EQ(bars.size(), 2u) << d->dump() << i3.log();
  EXPECT_EQ(bars[0].window, first);
  expect_struts(c.get(), bars[1].window, 1920, 0, 1280);
  reserved({{"DUMMY0", {0, kHeight, 1920, 1080 - kHeight}},
            {"DUMMY1", {1920, kHeight, 1280, 1024 - kHeight}}});

  x->add_monitor("DUMMY1", 1280, 1024, 1920, 200);
  bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 200, 1280)});
  ASSERT_EQ(bars.size(), 2u) << d->dump() << i3.log();
  expect_struts(c.get(), bars[1].window, 1920, 200, 1280);
  reserved({{"DUMMY0", {0, kHeight, 1920, 1080 - kHeight}},
            {"DUMMY1", {1920, 200 + kHeight, 1280, 1024 - kHeight}}});

  // The monitor of the first bar goes: its window is kept, moved onto the remaining monitor.
  x->remove_monitor("DUMMY0");
  bars = wait_for_bars(c.get(), {top_bar(0, 0, 1280)});
  ASSERT_EQ(bars.size(), 1u) << d->dump() << i3.log();
  EXPECT_EQ(bars[0].window, first);
  expect_struts(c.get(), first, 0, 0, 1280);
  reserved({{"DUMMY1", {0, kHeight, 1280, 1024 - kHeight}}});
  EXPECT_TRUE(wait_until([&] { return shows_a_block(c.get(), first, 1280); }));
}

// The last frame's log line: "Drew bar with N blocks to M monitors".
std::string last_frame(const DaemonProcess& d) {
  const auto lines = d.lines();
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (const auto at = line->find(kFirstFrame); at != std::string::npos) return line->substr(at);
  }
  return {};
}

// Under i3 the workspace buttons follow the monitors: the empty workspace of a monitor unplugged
// is closed by i3, and its button goes with it; a monitor plugged in brings its workspace's
// button. Nobody switches workspaces.
TEST_F(DaemonHotplug, UnderI3TheWorkspaceButtonsFollowTheMonitors) {
  x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  TempDir dir;
  I3Process i3(x->display(), dir.path());
  d->write_lua(quiet_bar(R"(modules_left = { "workspaces" })"));
  d->start({"-v", "daemon"}, {{"I3SOCK", i3.socket().string()}});
  // The bar holds nothing but the buttons.
  const auto drawn = [&](const std::string& frame) {
    std::string last;
    const bool settled = wait_until([&] {
      last = last_frame(*d);
      return last == frame;
    });
    EXPECT_TRUE(settled) << last << "\n" << d->dump() << i3.log();
    return settled;
  };
  ASSERT_TRUE(drawn("Drew bar with 2 blocks to 2 monitors"));

  x->remove_monitor("DUMMY1");
  drawn("Drew bar with 1 blocks to 1 monitors");
  x->add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  drawn("Drew bar with 2 blocks to 2 monitors");
}

const XorgDummyServer::Placed kDummy0{"DUMMY0", 1920, 1080, 0, 0};

TEST_F(DaemonUnderI3Hotplug, AMonitorPluggedOnTheLeftAndRemovedAgain) {
  first_window = wait_for_bars(c.get(), {top_bar(0, 0, 1920)}).at(0).window;
  const std::vector<Placed> docked = {{"DUMMY1", 1280, 1024, 0, 0},
                                      {"DUMMY0", 1920, 1080, 1280, 0}};
  arrange(docked);
  expect_first_window_kept(docked);

  // Unplugged: xrandr takes the remaining monitor back to the origin.
  change_monitors([&] { x->remove_monitor("DUMMY1"); });
  expect_bars_on({kDummy0});
  expect_first_window_kept({kDummy0});
}

TEST_F(DaemonUnderI3Hotplug, AMonitorPluggedOnTheRightMovedToTheLeftAndMadePrimary) {
  first_window = wait_for_bars(c.get(), {top_bar(0, 0, 1920)}).at(0).window;
  arrange({kDummy0, {"DUMMY1", 1280, 1024, 1920, 0}});

  // The same two monitors, the other way round: each bar moves to another output.
  const std::vector<Placed> swapped = {{"DUMMY1", 1280, 1024, 0, 0},
                                       {"DUMMY0", 1920, 1080, 1280, 0}};
  arrange(swapped);
  expect_first_window_kept(swapped);

  change_monitors([&] { x->set_primary("DUMMY1"); });
  expect_bars_on(swapped);
  change_monitors([&] { x->remove_monitor("DUMMY0"); });
  expect_bars_on({{"DUMMY1", 1280, 1024, 0, 0}});
}

TEST_F(DaemonUnderI3Hotplug, AMonitorPluggedAbove) {
  wait_for_bars(c.get(), {top_bar(0, 0, 1920)});
  arrange({{"DUMMY1", 1280, 1024, 0, 0}, {"DUMMY0", 1920, 1080, 0, 1024}});
  arrange({kDummy0}, {"DUMMY1"});
}

// The first bar embeds the tray's icons: taken to the new first monitor, it keeps them docked
// and shown.
TEST(DaemonTrayUnderI3Hotplug, TheIconsGoWithTheFirstBarToAMonitorPluggedOnTheLeft) {
  if (!XorgDummyServer::available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
  XorgDummyServer x;
  auto c = x.connect();
  TempDir dir;
  I3Process i3(x.display(), dir.path());
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d, tray_bar()));
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  TrayApp gtk(TrayApp::Kind::StatusIcon, x.display(), "docked-icon");
  const auto icon = embedded_icon(gtk);
  ASSERT_TRUE(icon) << gtk.output() << d.dump();
  ASSERT_TRUE(wait_until([&] { return !shown_icons(c.get(), bar).empty(); })) << d.dump();

  x.arrange({{"DUMMY1", 1280, 1024, 0, 0}, {"DUMMY0", 1920, 1080, 1280, 0}});
  EXPECT_TRUE(wait_until([&] {
    return geometry(c.get(), bar) == Geometry{0, 0, 1280, kHeight} &&
           window_state(c.get(), bar).map_state == XCB_MAP_STATE_VIEWABLE;
  })) << geometry(c.get(), bar)
      << d.dump() << i3.log();
  EXPECT_EQ(parent_window(c.get(), *icon), bar);
  EXPECT_TRUE(wait_until([&] { return icon_slots(c.get(), bar) == slots(1); }))
      << describe(shown_icons(c.get(), bar));
  EXPECT_EQ(window_state(c.get(), *icon).map_state, XCB_MAP_STATE_VIEWABLE);
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
}

}  // namespace
}  // namespace vindle::test
