// The system tray of the running daemon with real tray applications (yad and a GTK 3 status
// icon) and light clients: icons dock into the first bar, the tray block's width follows the
// shown icons (the clock beside it moves), a click reaches its application, an icon that goes
// leaves no gap, a burst of bad dock requests writes a few warnings, a reload keeps the icons,
// and an idle bar with docked icons does nothing.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon_tray_helpers.hpp"
#include "support/proc_info.hpp"
#include "support/x_inspect.hpp"
#include "util/log_limiter.hpp"

namespace vindle::test {
namespace {

using Kind = TrayApp::Kind;

// The tray bar, started and shown, with its clock's right edge while no icon is docked.
class DaemonTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(starts_drawing(d, tray_bar()));
    bar = wait_for_shown_bar(c.get());
    ASSERT_NE(bar, 0u) << d.dump();
    empty_edge = drawn_right_edge(c.get(), bar);
    ASSERT_GE(empty_edge, 0) << d.dump();
  }

  void TearDown() override { EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump(); }

  ::testing::AssertionResult shows_icons(std::size_t count, int height = kTrayBarHeight) {
    return test::shows_icons(c.get(), bar, empty_edge, count, height);
  }

  XvfbServer x;
  DaemonProcess d{x.display()};
  x11::XcbConnectionPtr c = x.connect();
  xcb_window_t bar = 0;
  int empty_edge = -1;
};

TEST_F(DaemonTray, RealApplicationsDockIntoTheFirstBar) {
  TrayApp yad(Kind::Yad, x.display(), "yad icon");
  TrayApp gtk(Kind::StatusIcon, x.display(), "vindle-icon");
  ASSERT_TRUE(shows_icons(2)) << yad.output() << gtk.output() << d.dump();
  const auto gtk_icon = embedded_icon(gtk);
  ASSERT_TRUE(gtk_icon) << gtk.output();
  EXPECT_EQ(parent_window(c.get(), *gtk_icon), bar);
  const auto yad_icon = child_with_class(c.get(), bar, "yad");
  ASSERT_TRUE(yad_icon);
  EXPECT_EQ(child_windows(c.get(), bar).size(), 2u);
  EXPECT_TRUE(d.wait_for_line(fmt::format("Docked icon {} at x=", *gtk_icon))) << d.dump();

  // A press on the docked icon goes to its application.
  for (const char* button : {"1", "3"}) {
    const auto r = run_program({"/usr/bin/xdotool", "mousemove", "--window",
                                std::to_string(*gtk_icon), "5", "5", "click", button},
                               {{"DISPLAY", x.display()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(gtk.wait_for_output(std::string("button ") + button)) << gtk.output();
  }

  // yad dies: its icon goes, the other takes the first slot and the clock moves back one slot.
  yad.send_signal(SIGKILL);
  EXPECT_TRUE(shows_icons(1)) << d.dump();
  EXPECT_TRUE(d.wait_for_line(fmt::format("DEBUG Tray icon {} destroyed", *yad_icon))) << d.dump();
  EXPECT_EQ(child_windows(c.get(), bar), std::vector<xcb_window_t>{*gtk_icon});
}

TEST_F(DaemonTray, IconsThatGoLeaveNoGapAndAWindowDocksOnce) {
  // Fifty clients ask at once: every one gets a slot.
  std::vector<std::unique_ptr<DockClient>> clients;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(std::make_unique<DockClient>(x.display()));
    clients.back()->request_dock();
  }
  ASSERT_TRUE(shows_icons(50)) << d.dump();

  // One destroys its window, one hides it, one crashes: the others close up.
  const xcb_window_t destroyed = clients[10]->window();
  const xcb_window_t hidden = clients[20]->window();
  const xcb_window_t crashed = clients[30]->window();
  clients[10]->destroy();
  clients[20]->unmap();
  clients[30]->disconnect();
  EXPECT_TRUE(shows_icons(47)) << d.dump();
  EXPECT_TRUE(d.wait_for_line(fmt::format("DEBUG Tray icon {} destroyed", destroyed)));
  EXPECT_TRUE(d.wait_for_line(fmt::format("DEBUG Tray icon {} destroyed", crashed)));
  EXPECT_TRUE(d.wait_for_line(fmt::format("DEBUG Tray icon {} unmapped", hidden)));
  // The hidden one stays docked, without a slot.
  EXPECT_EQ(parent_window(c.get(), hidden), bar);
  EXPECT_EQ(child_windows(c.get(), bar).size(), 48u);

  // A window that asks again is still one icon. Docking again takes it out of the bar and puts
  // it back, which the tray sees as an unmap and a map.
  const xcb_window_t again = clients[0]->window();
  clients[0]->request_dock();
  ASSERT_TRUE(d.wait_for_count(fmt::format("Dock request from window {}", again), 2)) << d.dump();
  ASSERT_TRUE(d.wait_for_line(fmt::format("Tray icon {} mapped", again))) << d.dump();
  EXPECT_TRUE(shows_icons(47)) << d.dump();
  EXPECT_EQ(child_windows(c.get(), bar).size(), 48u);

  // The hidden one comes back into a slot of its own.
  clients[20]->map();
  EXPECT_TRUE(shows_icons(48)) << d.dump();
}

// A burst of X events draws a frame after it, not one for each: an icon mapped and unmapped five
// hundred times over, all sent at once, draws a few frames, the last one after the last event.
TEST_F(DaemonTray, ABurstOfEventsDrawsAFewFrames) {
  DockClient flipper(x.display());
  flipper.request_dock();
  ASSERT_TRUE(shows_icons(1)) << d.dump();
  const auto mapped = fmt::format("Tray icon {} mapped", flipper.window());
  const std::size_t frames_before = d.count(kFirstFrame);
  const std::size_t maps_before = d.count(mapped);

  constexpr std::size_t kFlips = 500;
  for (std::size_t i = 0; i < kFlips; ++i) {
    xcb_unmap_window(flipper.connection(), flipper.window());
    xcb_map_window(flipper.connection(), flipper.window());
  }
  xcb_flush(flipper.connection());
  ASSERT_TRUE(d.wait_for_count(mapped, maps_before + kFlips)) << d.dump();
  // The last event is followed by a frame.
  const auto frame_after_last_event = [&] {
    const auto lines = d.lines();
    std::size_t last_event = 0;
    std::size_t last_frame = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (contains(lines[i], mapped)) last_event = i;
      if (contains(lines[i], kFirstFrame)) last_frame = i;
    }
    return last_frame > last_event;
  };
  ASSERT_TRUE(wait_until(frame_after_last_event)) << d.dump();
  EXPECT_TRUE(shows_icons(1)) << d.dump();
  const std::size_t frames = d.count(kFirstFrame) - frames_before;
  EXPECT_GE(frames, 1u);
  EXPECT_LE(frames, kFlips / 10) << d.dump();
}

// Thousands of dock requests for windows that do not exist, sent at once: each is answered
// (its INFO line), the warnings about them are a few, and an icon asking after them docks.
TEST_F(DaemonTray, ABurstOfBadDockRequestsWritesAFewWarnings) {
  constexpr std::size_t kRequests = 5000;
  DockClient sender(x.display());
  xcb_connection_t* s = sender.connection();
  const xcb_window_t owner = tray_selection_owner(s);
  ASSERT_NE(owner, static_cast<xcb_window_t>(XCB_NONE));
  const xcb_atom_t opcode = intern_atom(s, "_NET_SYSTEM_TRAY_OPCODE");
  for (std::size_t i = 0; i < kRequests; ++i) {
    // For an id no window has.
    send_client_message(s, owner, XCB_EVENT_MASK_NO_EVENT, owner, opcode,
                        {XCB_CURRENT_TIME, kRequestDock, xcb_generate_id(s), 0, 0});
  }
  xcb_flush(s);
  DockClient real(x.display());
  real.request_dock();

  ASSERT_TRUE(shows_icons(1)) << d.dump();
  ASSERT_TRUE(d.wait_for_line(fmt::format("Docked icon {} at x=", real.window()))) << d.dump();
  // Its dock request came after every other, whose errors came before it docked; the flood
  // itself writes a few lines.
  EXPECT_GE(d.count("INFO Dock request from window"), 1u);
  EXPECT_LE(d.count("INFO Dock request from window"), modules::tray::kDockLinesBurst + 1)
      << d.dump();
  const std::size_t warnings = d.count("WARN Failed to change attributes on icon");
  EXPECT_GE(warnings, 1u);
  EXPECT_LE(warnings, log::Limiter::kBurst) << d.dump();
}

TEST_F(DaemonTray, AReloadKeepsTheDockedIcons) {
  TrayApp gtk(Kind::StatusIcon, x.display(), "kept-icon");
  DockClient light(x.display());
  light.request_dock();
  ASSERT_TRUE(shows_icons(2)) << gtk.output() << d.dump();
  const auto children = child_windows(c.get(), bar);

  // The same configuration again, by signal: the tray block keeps its width.
  d.send_signal(SIGHUP);
  ASSERT_TRUE(
      eventually_in_order(d, {"Configuration reloaded successfully", std::string(kFirstFrame)}));
  EXPECT_TRUE(shows_icons(2)) << d.dump();

  // A taller bar, by command: the icons follow its middle.
  d.write_lua(tray_bar("height = 40"));
  ASSERT_EQ(d.request(R"({"command":"reload"})"), kOk);
  ASSERT_TRUE(
      eventually_in_order(d, {"Configuration reloaded successfully", "Bar height changed",
                              "Configuration reloaded successfully", std::string(kFirstFrame)}));
  EXPECT_TRUE(shows_icons(2, 40)) << d.dump();
  EXPECT_EQ(child_windows(c.get(), bar), children);
  EXPECT_EQ(gtk.output().find("unembedded"), std::string::npos) << gtk.output();
}

TEST_F(DaemonTray, AnIdleBarWithDockedIconsDoesNothing) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer's runtime adds a thread that wakes ten times a second";
#endif
  TrayApp gtk(Kind::StatusIcon, x.display(), "idle-icon");
  DockClient light(x.display());
  light.request_dock();
  ASSERT_TRUE(shows_icons(2)) << gtk.output() << d.dump();

  // Once the docking has settled, the daemon only wakes for its ticks: no X request (each would
  // leave through a write call), no log line, no other thread awake. Forty ticks hold two of the
  // once-a-second refreshes of the tray.
  ASSERT_TRUE(
      wait_until([&] { return activity_beyond_main_thread(d.pid(), 10, 30s).empty(); }, 60s))
      << d.dump();
  EXPECT_EQ(activity_beyond_main_thread(d.pid(), 40, 60s), "") << d.dump();
}

}  // namespace
}  // namespace vindle::test
