// StatusNotifierItem icons in the running bar: real items (a Gio item with pixmaps, an Ayatana
// indicator with a theme icon) on a private session bus, the bar on a private X server, the
// icons found by their colours in the bar's pixels and pressed with real clicks.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon_sni_fixture.hpp"
#include "modules/tray/sni/host.hpp"
#include "modules/tray/sni/watcher_interface.hpp"
#include "support/bus_client.hpp"
#include "support/process.hpp"
#include "support/session_bus.hpp"
#include "support/sni_client.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

TEST_F(DaemonSni, AnAyatanaIndicatorIsDrawnAndFollowsItsIcon) {
  start_bar();
  auto indicator =
      SniClient::ayatana({"vindle-aya", "vindle-e2e-red"}, bus_.address(), x_.display());
  ASSERT_TRUE(indicator->wait_for_line("ready"));
  ASSERT_TRUE(shows(kRed, 1)) << d_.dump();

  // The frames drawn so far, once the next refresh round's line shows that every line of them
  // has reached the test.
  const auto frames_so_far = [&] {
    const std::size_t rounds = d_.count("Refreshing SNI items");
    EXPECT_TRUE(d_.wait_for_count("Refreshing SNI items", rounds + 1)) << d_.dump();
    return d_.count(kFirstFrame);
  };
  const std::size_t frames = frames_so_far();
  indicator->send("icon vindle-e2e-green");
  ASSERT_TRUE(shows(kGreen, 1)) << d_.dump();
  EXPECT_TRUE(runs(kRed).empty());
  // The new file was read once; no frame looks the icons up again.
  EXPECT_EQ(d_.count("Loaded SVG icon: 18x18 from"), 2u) << d_.dump();
  // One frame shows the new icon; none showed the old one again while it was prepared.
  EXPECT_EQ(frames_so_far(), frames + 1) << d_.dump();

  // The indicator answers the secondary activation and the wheel; it has no Activate.
  const Stretch at = icon(kGreen);
  click(x_, at.centre(), kRow, 2);
  EXPECT_TRUE(indicator->wait_for_line("secondary")) << d_.dump();
  click(x_, at.centre(), kRow, 4);
  EXPECT_TRUE(indicator->wait_for_line("scroll")) << d_.dump();
  click(x_, at.centre(), kRow, 1);
  EXPECT_TRUE(d_.wait_for_line("INFO Activating SNI item 'vindle-aya'")) << d_.dump();
  EXPECT_TRUE(d_.wait_for_line("WARN Failed to activate SNI item vindle-aya: ")) << d_.dump();
  EXPECT_EQ(d_.count("Daemon error"), 0u);
}

// Two applications with the same Id: each press reaches the one drawn under the pointer.
TEST_F(DaemonSni, PixmapsAreDrawnAndPressesReachTheItemUnderThePointer) {
  start_bar();
  auto blue = gio_item("twin", "204080");
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  auto teal = gio_item("twin", "20a0a0");
  ASSERT_TRUE(shows(kTeal, 1)) << d_.dump();
  const Stretch at = icon(kTeal);
  EXPECT_EQ(at.begin, icon(kBlue).end + 8);  // one spacing after the first

  struct Case {
    int button;
    std::string call;  // what the item hears
  };
  const std::vector<Case> cases = {
      {1, "call Activate " + std::to_string(at.centre()) + " 16"},
      {2, "call SecondaryActivate " + std::to_string(at.centre()) + " 16"},
      {3, "call ContextMenu " + std::to_string(at.centre()) + " 16"},
      {4, "call Scroll -1 vertical"},
      {5, "call Scroll 1 vertical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    click(x_, at.centre(), kRow, c.button);
    EXPECT_TRUE(teal->wait_for_line(c.call)) << d_.dump();
  }
  ASSERT_TRUE(blue->sync());
  EXPECT_EQ(blue->count("call "), 0u);
  const Stretch first = icon(kBlue);
  click(x_, first.centre(), kRow, 1);
  EXPECT_TRUE(blue->wait_for_line("call Activate " + std::to_string(first.centre()) + " 16"));
  ASSERT_TRUE(teal->sync());
  EXPECT_EQ(teal->count("call Activate"), 1u);
}

TEST_F(DaemonSni, AnApplicationThatRestartsHasOneIcon) {
  start_bar();
  auto app = gio_item("restarts", "204080");
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  const Stretch before = icon(kBlue);
  const std::string old_name = "org.kde.StatusNotifierItem-" + std::to_string(app->pid()) + "-1";

  // Quit and start again at once, as a restart does.
  app.reset();
  app = gio_item("restarts", "204080");
  const std::string new_name = "org.kde.StatusNotifierItem-" + std::to_string(app->pid()) + "-1";
  ASSERT_TRUE(d_.wait_for_line("Removed SNI item: " + old_name)) << d_.dump();
  ASSERT_TRUE(d_.wait_for_line("Adding SNI item: " + new_name)) << d_.dump();
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  EXPECT_EQ(icon(kBlue).begin, before.begin);

  click(x_, before.centre(), kRow, 1);
  EXPECT_TRUE(app->wait_for_line("call Activate")) << d_.dump();
}

TEST_F(DaemonSni, TheBusDyingUnderTheBarTakesTheIconsAndTheBarRuns) {
  start_bar();
  auto item = gio_item("doomed", "204080");
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  bus_.kill();
  EXPECT_TRUE(d_.wait_for_line("WARN Lost the D-Bus session connection")) << d_.dump();
  EXPECT_TRUE(shows(kBlue, 0)) << d_.dump();
  EXPECT_TRUE(loop_runs(d_));
  EXPECT_TRUE(d_.running());
  EXPECT_EQ(d_.count("Daemon error"), 0u);
}

// A registration naming no object the bar could reach is refused to its caller at once, and
// leaves no trace in the bar; a real item that follows is drawn alone.
TEST_F(DaemonSni, RegistrationsOfNoValidObjectAreRefusedToTheirCaller) {
  start_bar();
  namespace sni = modules::tray::sni;
  struct Case {
    std::string service;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"//", "InvalidArgs: '//' is not a valid object path"},
      {"/a//b", "InvalidArgs: '/a//b' is not a valid object path"},
      {"1abc", "InvalidArgs: '1abc' is not a valid bus name"},
      {"org.example.App:/a/", "InvalidArgs: '/a/' is not a valid object path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const auto result =
        run_program({"/usr/bin/gdbus", "call", "--session", "--dest", sni::kWatcherBusName,
                     "--object-path", sni::kWatcherPath, "--method",
                     std::string(sni::kWatcherInterface) + ".RegisterStatusNotifierItem",
                     "'" + c.service + "'"},
                    environment());
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.err.find("org.freedesktop.DBus.Error." + c.reply), std::string::npos)
        << result.err;
    EXPECT_TRUE(d_.wait_for_line("Refused SNI item registration of '" + c.service + "'"))
        << d_.dump();
  }
  auto item = gio_item("valid", "204080");
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  EXPECT_EQ(d_.count("SNI item registered:"), 1u) << d_.dump();
  EXPECT_EQ(d_.count("Adding SNI item:"), 1u) << d_.dump();
  EXPECT_EQ(d_.count("ERROR"), 0u) << d_.dump();
}

// An application that stopped answering is never waited for: presses on another icon are as
// quick as without it, the clock goes on, and its one read under way is not sent again.
TEST_F(DaemonSni, AStoppedApplicationHoldsUpNothing) {
  start_bar(clock_bar());
  auto stopped = gio_item("stops", "204080");
  auto other = gio_item("answers", "20a0a0");
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  ASSERT_TRUE(shows(kTeal, 1)) << d_.dump();
  const Stretch at = icon(kTeal);
  const auto unhindered = press_times(*other, at, 10);

  ASSERT_TRUE(stopped->sync());
  const std::size_t reads = stopped->count("get Id");
  ::kill(stopped->pid(), SIGSTOP);
  const auto stopped_at = std::chrono::steady_clock::now();
  const std::size_t frames = d_.count(kFirstFrame);
  // Longer than the time-out of a read, after which the item is asked again.
  const auto hindered = press_times_until(*other, at, [&](std::size_t done) {
    return done >= 10 && std::chrono::steady_clock::now() - stopped_at > 6s;
  });
  ASSERT_FALSE(hindered.empty());
  // Medians, which load moves alike for both: a press that waited for the stopped item would
  // wait for a read's time-out (seconds), and the slowest press stays far below that.
  EXPECT_LE(median(hindered), median(unhindered) + 250ms)
      << median(unhindered).count() << " ms without it";
  EXPECT_LT(hindered.back(), 2500ms) << hindered.back().count();
  // The clock went on: a frame a second.
  EXPECT_TRUE(wait_until([&] { return d_.count(kFirstFrame) >= frames + 6; }, 10s)) << d_.dump();
  ::kill(stopped->pid(), SIGCONT);
  const auto seconds_stopped = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - stopped_at);
  ASSERT_TRUE(stopped->sync());
  // One read each time the one under way is given up, one more it may have been taking when it
  // stopped; not one a refresh round.
  const auto allowed =
      static_cast<std::size_t>(seconds_stopped / modules::tray::sni::kReadTimeout + 2);
  EXPECT_LE(stopped->count("get Id"), reads + allowed) << seconds_stopped.count() << " s";
  EXPECT_TRUE(shows(kBlue, 1)) << d_.dump();
  EXPECT_EQ(d_.count("Daemon error"), 0u);
}

// An answer too large to take: the item's fall-back icon, the bar goes on, and the item is
// read again once it says it changed.
TEST_F(DaemonSni, AnOversizedAnswerShowsTheFallbackIcon) {
  start_bar();
  auto item = gio_item("huge", "204080");
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  item->send("pixmaps 1024,1024");
  ASSERT_TRUE(d_.wait_for_line("answered with more than " +
                               std::to_string(modules::tray::sni::kMaxAnswerBytes) + " bytes"))
      << d_.dump();
  EXPECT_TRUE(shows(kBlue, 0)) << d_.dump();
  EXPECT_TRUE(loop_runs(d_));
  ASSERT_EQ(d_.request(R"({"command":"show"})"), kOk);
  ASSERT_TRUE(wait_for_map_state(c_.get(), bar_, XCB_MAP_STATE_VIEWABLE));
  item->send("pixmaps 16,32");
  EXPECT_TRUE(shows(kBlue, 1)) << d_.dump();
  EXPECT_EQ(d_.count("Daemon error"), 0u);
}

// An item that registers again is logged and announced as before, and draws nothing.
TEST_F(DaemonSni, ARepeatedRegistrationDrawsNoFrame) {
  start_bar();
  auto item = gio_item("again", "204080");
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  item->send("register");
  ASSERT_TRUE(item->wait_for_count("ready", 2));
  ASSERT_TRUE(d_.wait_for_count("SNI item registered via D-Bus signal: ", 2)) << d_.dump();
  ASSERT_TRUE(d_.wait_for_line("Item already tracked: ")) << d_.dump();
  EXPECT_TRUE(loop_runs(d_));
  // The daemon's own order of events, whatever the time the test reads them at: no frame
  // between the second registration and the command taken after it.
  const auto lines = d_.lines();
  const auto second = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
                        return contains(line, "SNI item registered via D-Bus signal: ");
                      }).base();
  const auto command = std::find_if(second, lines.end(), [](const std::string& line) {
    return contains(line, "IPC: hide command received");
  });
  ASSERT_NE(command, lines.end()) << d_.dump();
  EXPECT_EQ(std::count_if(second, command,
                          [](const std::string& line) { return contains(line, kFirstFrame); }),
            0)
      << d_.dump();
}

// Without the StatusNotifierItem side the bar runs on, with its warning.
TEST_F(DaemonSni, WithoutTheWatcherTheBarRunsWithoutIcons) {
  BusClient other(bus_.address());
  ASSERT_EQ(other.request_name(modules::tray::sni::kWatcherBusName, 4), 1u);
  struct Case {
    std::optional<std::string> bus;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {std::nullopt,
       "WARN Failed to connect to session D-Bus: DBUS_SESSION_BUS_ADDRESS is not set"},
      {bus_.address(),
       "WARN Failed to start StatusNotifierWatcher: name already taken on the bus (another tray "
       "may be running)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    DaemonProcess d(x_.display());
    start_bar(d, {{"DBUS_SESSION_BUS_ADDRESS", c.bus}, {"XDG_DATA_HOME", data_.str()}}, c.warning);
    EXPECT_EQ(d.count("SNI host initialized"), 0u);
    EXPECT_TRUE(loop_runs(d));
    ASSERT_EQ(d.request(R"({"command":"quit"})"), kOk);
    EXPECT_EQ(d.wait_exit(), 0) << d.dump();
  }
}

}  // namespace
}  // namespace vindle::test
