// The system tray over the daemon's life: icons survive a killed bar and dock into the next one,
// move to another tray host that takes the selection, dock into the bar again once that host has
// gone, go back to the root window at the orderly end, dock into a bar that i3 manages, and stay
// in the first bar while monitors come and go.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon_tray_helpers.hpp"
#include "support/other_tray.hpp"
#include "support/temp_dir.hpp"
#include "support/vindlectl.hpp"

namespace vindle::test {
namespace {

using Kind = TrayApp::Kind;

xcb_window_t root_of(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// A private X server with a connection to inspect it; each test runs its daemons itself.
class DaemonTrayLife : public ::testing::Test {
 protected:
  XvfbServer x;
  x11::XcbConnectionPtr c = x.connect();
};

// Starts `d` with the tray bar and returns its shown bar window and the clock's right edge
// before any icon docks (0 and -1 when it failed). No tray application may run yet: one that
// waits for a tray docks as soon as the bar announces itself, and its icon would move the clock
// before the edge is read.
std::pair<xcb_window_t, int> start_tray_bar(DaemonProcess& d, xcb_connection_t* c) {
  EXPECT_TRUE(starts_drawing(d, tray_bar()));
  const xcb_window_t bar = wait_for_shown_bar(c);
  return {bar, bar != 0 ? drawn_right_edge(c, bar) : -1};
}

// Whether `d`, having lost the selection, takes it back once nobody holds it and announces
// itself a second time: someone holds the selection then.
bool takes_the_tray_back(DaemonProcess& d, xcb_connection_t* c) {
  return d.wait_for_line("INFO No tray holds the system tray selection any more: taking it back") &&
         d.wait_for_count("INFO Acquired system tray selection, broadcasting MANAGER", 2) &&
         tray_selection_owner(c) != XCB_NONE;
}

TEST_F(DaemonTrayLife, OnlyATrayConfiguredAtStartUpTakesTheSelection) {
  struct Case {
    std::string name;
    std::string lua;
    bool tray;
  };
  for (const auto& [name, lua, tray] :
       {Case{"with a tray", tray_bar(), true}, Case{"without a tray", quiet_bar(), false}}) {
    SCOPED_TRACE(name);
    DaemonProcess d(x.display());
    ASSERT_TRUE(starts_drawing(d, lua));
    ASSERT_TRUE(d.wait_for_line("Entering main event loop")) << d.dump();
    EXPECT_EQ(tray_selection_owner(c.get()) != XCB_NONE, tray);
    EXPECT_EQ(d.count("INFO System tray initialized"), tray ? 1u : 0u) << d.dump();
    EXPECT_EQ(d.count("DEBUG Tray module not configured, skipping SNI init"), tray ? 0u : 1u);
    if (tray) continue;

    // A tray added by a reload is only a placeholder: the bar does not become a tray.
    d.write_lua(tray_bar());
    ASSERT_EQ(d.request(R"({"command":"reload"})"), kOk);
    ASSERT_TRUE(d.wait_for_line("Configuration reloaded successfully")) << d.dump();
    EXPECT_EQ(tray_selection_owner(c.get()), static_cast<xcb_window_t>(XCB_NONE));
  }
}

TEST_F(DaemonTrayLife, IconsSurviveAKilledBarAndDockIntoTheNextOne) {
  auto home = std::make_shared<DaemonHome>();
  std::optional<DaemonProcess> first(std::in_place, x.display(), home);
  const auto [bar, edge] = start_tray_bar(*first, c.get());
  ASSERT_NE(bar, 0u) << first->dump();
  TrayApp gtk(Kind::StatusIcon, x.display(), "surviving-icon");
  DockClient light(x.display());
  light.request_dock();
  ASSERT_TRUE(shows_icons(c.get(), bar, edge, 2)) << gtk.output() << first->dump();
  const auto icon = embedded_icon(gtk);
  ASSERT_TRUE(icon) << gtk.output();

  // The bar dies without a word: the X server hands the icons back to the root window instead
  // of destroying them with it, and their applications live on.
  first->send_signal(SIGKILL);
  ASSERT_TRUE(first->wait_exit());
  EXPECT_TRUE(
      wait_until([&] { return parent_window(c.get(), light.window()) == root_of(c.get()); }));
  EXPECT_TRUE(gtk.wait_for_output("unembedded")) << gtk.output();
  EXPECT_TRUE(gtk.running()) << gtk.output();
  first.reset();

  // The next bar of the same user gets the application's icon (GTK waits for a tray to announce
  // itself and docks a new window there, maybe before the bar's first frame).
  DaemonProcess second(x.display(), home);
  const xcb_window_t next_bar = start_tray_bar(second, c.get()).first;
  ASSERT_NE(next_bar, 0u) << second.dump();
  const auto again = embedded_icon(gtk, 2);
  ASSERT_TRUE(again) << gtk.output();
  EXPECT_TRUE(shows_icons(c.get(), next_bar, edge, 1)) << second.dump();
  EXPECT_EQ(parent_window(c.get(), *again), next_bar);
}

TEST_F(DaemonTrayLife, AnotherTrayHostTakesTheIconsOver) {
  DaemonProcess first(x.display());
  const auto [bar, edge] = start_tray_bar(first, c.get());
  ASSERT_NE(bar, 0u) << first.dump();
  TrayApp gtk(Kind::StatusIcon, x.display(), "moving-icon");
  ASSERT_TRUE(shows_icons(c.get(), bar, edge, 1)) << gtk.output() << first.dump();
  const auto embedded = embedded_icon(gtk);
  ASSERT_TRUE(embedded) << gtk.output();
  const xcb_window_t icon = *embedded;

  // A second bar (another user's session on the same display, say) starts and takes the tray
  // selection; it takes the icon straight out of the first bar, so the application never sees it
  // undocked.
  DaemonProcess second(x.display());
  ASSERT_TRUE(starts_drawing(second, tray_bar()));
  xcb_window_t other_bar = 0;
  ASSERT_TRUE(wait_until([&] {
    for (const xcb_window_t w : bar_windows(c.get())) {
      if (w != bar) other_bar = w;
    }
    return other_bar != 0;
  }));
  EXPECT_TRUE(first.wait_for_line("WARN Lost the system tray selection to another tray"))
      << first.dump();
  EXPECT_TRUE(wait_until([&] { return parent_window(c.get(), icon) == other_bar; }))
      << second.dump();
  EXPECT_TRUE(first.wait_for_line(fmt::format("Tray icon {} left the tray", icon))) << first.dump();
  EXPECT_EQ(gtk.output().find("unembedded"), std::string::npos) << gtk.output();
  EXPECT_TRUE(second.wait_for_line(fmt::format("Docked icon {}", icon))) << second.dump();

  // New icons go to the new host.
  DockClient light(x.display());
  light.request_dock();
  EXPECT_TRUE(wait_until([&] { return parent_window(c.get(), light.window()) == other_bar; }));
  EXPECT_EQ(first.count("Daemon error") + second.count("Daemon error"), 0u);
}

TEST_F(DaemonTrayLife, TheBarTakesTheTrayBackWhenTheOtherTrayQuits) {
  DaemonProcess d(x.display());
  const auto [bar, edge] = start_tray_bar(d, c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  DockClient before(x.display());
  before.request_dock();
  ASSERT_TRUE(shows_icons(c.get(), bar, edge, 1)) << d.dump();

  // Another tray takes the selection (and leaves the icon the bar hands it where it is).
  OtherTray other(x.display());
  other.take();
  ASSERT_TRUE(d.wait_for_line("WARN Lost the system tray selection to another tray")) << d.dump();
  // An application started now asks the other tray to dock its icon (besides the bar's request
  // for the icon it had), in vain.
  TrayApp waiting(Kind::StatusIcon, x.display(), "waiting-icon");
  ASSERT_TRUE(wait_until(
      [&] {
        const auto requests = other.dock_requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&](xcb_window_t w) { return w != before.window(); });
      },
      30s))
      << waiting.output();

  // It quits: nobody holds the selection, the bar takes it back and announces itself.
  other.quit();
  ASSERT_TRUE(takes_the_tray_back(d, c.get())) << d.dump();
  EXPECT_NE(tray_selection_owner(c.get()), other.window());

  // The waiting application docks into the bar, and so does one started now.
  TrayApp after(Kind::StatusIcon, x.display(), "late-icon");
  const auto waited = embedded_icon(waiting);
  const auto late = embedded_icon(after);
  ASSERT_TRUE(waited && late) << waiting.output() << after.output() << d.dump();
  EXPECT_TRUE(shows_icons(c.get(), bar, edge, 3)) << d.dump();
  EXPECT_EQ(parent_window(c.get(), *waited), bar);
  EXPECT_EQ(parent_window(c.get(), *late), bar);
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
}

// Any client may name any window as the selection's owner, or nobody: the bar's own window and
// the root keep the events the daemon selected there (presses on a script block run its action,
// the window title follows the active window), and once nobody holds the selection the bar takes
// it back and icons dock into it.
TEST_F(DaemonTrayLife, ForeignOwnersOfTheSelectionLeaveTheBarWorking) {
  TempDir dir;
  const auto clicks = dir.path() / "clicks";
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(
      d, lua_bar(fmt::format(
             R"(fonts = {{ "DejaVu Sans Mono:size=10" }}, modules_left = {{ "tray" }}, )"
             R"(modules_center = {{ "clicky" }}, modules_right = {{ "window_title" }}, )"
             R"(modules = {{ script = {{ clicky = {{ exec = "echo click-me", interval = 3600, )"
             R"(click_left = [[echo pressed >> '{}']] }} }} }})",
             clicks.string()))));
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  const xcb_window_t root = root_of(c.get());
  const xcb_atom_t selection = intern_atom(c.get(), "_NET_SYSTEM_TRAY_S0");
  const xcb_atom_t active = intern_atom(c.get(), "_NET_ACTIVE_WINDOW");

  const auto actions = [&] {
    const std::string text = read_file(clicks).value_or("");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  // A press on the script block runs its action once more. The block shows once the script's
  // first run has ended, so a press may come too early, hit nothing, and is made again; every
  // press that hit the block counts.
  const std::string hit = "Click hit module 'clicky'";
  std::size_t presses = 0;
  const auto press_runs_action = [&] {
    const std::size_t before = d.count(hit);
    if (!wait_until([&] {
          click(x, 960, 16, 1);
          return d.wait_for_count(hit, before + 1, 2s);
        })) {
      return false;
    }
    presses = d.count(hit);
    return wait_until([&] { return actions() >= presses; });
  };
  // A change of the active window reaches the window title through the root's events.
  std::size_t changes = 0;
  const auto title_follows = [&](xcb_window_t window) {
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1,
                        &window);
    round_trip(c.get());
    return d.wait_for_count("_NET_ACTIVE_WINDOW changed, updating window title", ++changes);
  };
  ASSERT_TRUE(press_runs_action()) << d.dump();

  for (const auto& [name, owner] : {std::pair{"a bar window", bar}, std::pair{"the root", root}}) {
    SCOPED_TRACE(name);
    xcb_set_selection_owner(c.get(), owner, selection, XCB_CURRENT_TIME);
    round_trip(c.get());
    ASSERT_TRUE(d.wait_for_line("WARN Lost the system tray selection to another tray")) << d.dump();
    EXPECT_TRUE(press_runs_action()) << d.dump();
    EXPECT_TRUE(title_follows(owner)) << d.dump();
    EXPECT_EQ(actions(), presses);
  }

  // Nobody: the bar takes the selection back, and an icon docks into it.
  xcb_set_selection_owner(c.get(), XCB_NONE, selection, XCB_CURRENT_TIME);
  round_trip(c.get());
  ASSERT_TRUE(takes_the_tray_back(d, c.get())) << d.dump();
  const xcb_window_t taken = tray_selection_owner(c.get());
  EXPECT_NE(taken, bar);
  EXPECT_NE(taken, root);
  DockClient icon(x.display());
  icon.request_dock();
  EXPECT_TRUE(wait_until([&] { return parent_window(c.get(), icon.window()) == bar; })) << d.dump();
  EXPECT_TRUE(press_runs_action()) << d.dump();
  EXPECT_TRUE(title_follows(bar)) << d.dump();
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
}

// The root named as the owner before the bar starts: the bar takes the selection from nobody's
// tray, and the root keeps the events the daemon selects there.
TEST_F(DaemonTrayLife, TheRootAsTheOwnerAtStartUpKeepsItsEvents) {
  const xcb_window_t root = root_of(c.get());
  xcb_set_selection_owner(c.get(), root, intern_atom(c.get(), "_NET_SYSTEM_TRAY_S0"),
                          XCB_CURRENT_TIME);
  round_trip(c.get());
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d, tray_bar(R"(modules_right = { "window_title" })"))) << d.dump();
  ASSERT_TRUE(d.wait_for_line("INFO System tray initialized")) << d.dump();
  EXPECT_NE(tray_selection_owner(c.get()), root);
  const std::uint32_t active = root;
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root,
                      intern_atom(c.get(), "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &active);
  round_trip(c.get());
  EXPECT_TRUE(d.wait_for_line("_NET_ACTIVE_WINDOW changed, updating window title")) << d.dump();
}

// A tray host that runs before the bar keeps its icons when the bar takes the selection from it;
// when it quits, the bar announces itself again, and the icons' applications dock them into the
// bar: those that watch the tray's window (GTK) and those that wait for an announcement.
TEST_F(DaemonTrayLife, IconsOfATrayTheBarTookOverDockIntoTheBarWhenItQuits) {
  TrayApp trayer(Kind::Trayer, x.display(), "trayer");
  ASSERT_TRUE(wait_until([&] { return tray_selection_owner(c.get()) != XCB_NONE; }))
      << trayer.output();
  const xcb_window_t trayer_owner = tray_selection_owner(c.get());
  TrayApp gtk(Kind::StatusIcon, x.display(), "icon-in-trayer");
  const auto in_trayer = embedded_icon(gtk);
  ASSERT_TRUE(in_trayer) << gtk.output() << trayer.output();
  DockClient waiting(x.display());
  waiting.request_dock();
  ASSERT_TRUE(wait_until([&] {
    const auto parent = parent_window(c.get(), waiting.window());
    return parent && *parent != root_of(c.get());
  })) << trayer.output();

  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d, tray_bar())) << d.dump();
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  ASSERT_TRUE(wait_until([&] {
    const xcb_window_t owner = tray_selection_owner(c.get());
    return owner != XCB_NONE && owner != trayer_owner;
  })) << d.dump();

  ManagerListener listener(x.display());
  trayer.send_signal(SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !trayer.running(); }));
  const auto announcement = listener.next();
  ASSERT_TRUE(announcement) << d.dump();
  EXPECT_EQ(announcement->data.data32[2], tray_selection_owner(c.get()));
  EXPECT_TRUE(d.wait_for_line(
      "INFO The tray the selection was taken from has gone: announcing the bar's again"))
      << d.dump();
  waiting.request_dock();
  const auto in_bar = embedded_icon(gtk, 2);
  ASSERT_TRUE(in_bar) << gtk.output() << d.dump();
  EXPECT_EQ(parent_window(c.get(), *in_bar), bar);
  EXPECT_TRUE(wait_until([&] { return parent_window(c.get(), waiting.window()) == bar; }))
      << d.dump();
  EXPECT_TRUE(wait_until([&] { return shown_icons(c.get(), bar).size() == 2; })) << d.dump();
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
}

// How a test ends the daemon in order.
struct OrderlyEnd {
  std::string name;
  std::function<void(DaemonProcess&)> end;
};

void PrintTo(const OrderlyEnd& e, std::ostream* os) { *os << e.name; }

class DaemonTrayEnd : public DaemonTrayLife, public ::testing::WithParamInterface<OrderlyEnd> {};

TEST_P(DaemonTrayEnd, HandsTheIconsBackToTheRootWindow) {
  DaemonProcess d(x.display());
  const auto [bar, edge] = start_tray_bar(d, c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  TrayApp gtk(Kind::StatusIcon, x.display(), "released-icon");
  DockClient shown(x.display());
  shown.request_dock();
  DockClient hidden(x.display());
  hidden.request_dock();
  ASSERT_TRUE(shows_icons(c.get(), bar, edge, 3)) << gtk.output() << d.dump();
  ASSERT_TRUE(embedded_icon(gtk)) << gtk.output();
  hidden.unmap();
  ASSERT_TRUE(shows_icons(c.get(), bar, edge, 2)) << d.dump();

  GetParam().end(d);
  ASSERT_EQ(d.wait_exit(), 0) << d.dump();
  EXPECT_TRUE(lines_in_order(d.lines(), {"Event loop terminated", "Daemon shutdown complete",
                                         "DaemonState dropped, cleaning up",
                                         "Released system tray selection", "Removed PID file"}));
  // Shown or hidden, every icon is back on the root window, unmapped; the selection is free.
  for (const xcb_window_t w : {shown.window(), hidden.window()}) {
    EXPECT_EQ(parent_window(c.get(), w), root_of(c.get()));
    EXPECT_EQ(window_state(c.get(), w).map_state, XCB_MAP_STATE_UNMAPPED);
  }
  EXPECT_EQ(tray_selection_owner(c.get()), static_cast<xcb_window_t>(XCB_NONE));
  // The application notices and waits for the next tray.
  EXPECT_TRUE(gtk.wait_for_output("unembedded")) << gtk.output();
  EXPECT_TRUE(gtk.running());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DaemonTrayEnd,
    ::testing::Values(OrderlyEnd{"SIGTERM", [](DaemonProcess& d) { d.send_signal(SIGTERM); }},
                      OrderlyEnd{"vindlectl_quit",
                                 [](DaemonProcess& d) {
                                   const auto r = run_vindlectl({"quit"}, d.runtime_dir().string());
                                   EXPECT_EQ(r.status, 0) << r.out << r.err;
                                 }}),
    [](const auto& info) { return info.param.name; });

TEST_F(DaemonTrayLife, IconsDockIntoTheBarThatI3Manages) {
  TempDir dir;
  I3Process i3(x.display(), dir.path());
  DaemonProcess d(x.display());
  const auto [bar, edge] = start_tray_bar(d, c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  // i3 put the bar into a frame of its own: a managed dock.
  ASSERT_TRUE(wait_until([&] { return parent_window(c.get(), bar) != root_of(c.get()); }))
      << i3.log();

  TrayApp yad(Kind::Yad, x.display(), "yad icon");
  TrayApp gtk(Kind::StatusIcon, x.display(), "managed-icon");
  ASSERT_TRUE(shows_icons(c.get(), bar, edge, 2)) << gtk.output() << d.dump() << i3.log();
  const auto icon = embedded_icon(gtk);
  ASSERT_TRUE(icon) << gtk.output();
  EXPECT_EQ(parent_window(c.get(), *icon), bar);
  EXPECT_TRUE(child_with_class(c.get(), bar, "yad"));

  // A restart of i3 hands the bar back to the root and takes it in again: the icons stay in it.
  const auto exposed = d.count("Expose event on bar window");
  i3.msg("restart");
  ASSERT_TRUE(d.wait_for_count("Expose event on bar window", exposed + 1)) << d.dump();
  EXPECT_TRUE(shows_icons(c.get(), bar, edge, 2)) << d.dump();
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
}

TEST(DaemonTrayMonitors, TheFirstBarKeepsItsIconsWhileMonitorsComeAndGo) {
  if (!XorgDummyServer::available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
  XorgDummyServer x;
  auto c = x.connect();
  DaemonProcess d(x.display());
  const auto [bar, edge] = start_tray_bar(d, c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  DockClient icon(x.display());
  icon.request_dock();
  ASSERT_TRUE(shows_icons(c.get(), bar, edge, 1)) << d.dump();

  // A second monitor: a new bar for it; the first bar's window stays, with its icon, shown.
  x.add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  xcb_window_t second = 0;
  ASSERT_TRUE(wait_until([&] {
    for (const xcb_window_t w : bar_windows(c.get())) {
      if (w != bar && window_state(c.get(), w).map_state == XCB_MAP_STATE_VIEWABLE) second = w;
    }
    return second != 0;
  })) << d.dump();
  EXPECT_TRUE(shows_icons(c.get(), bar, edge, 1)) << d.dump();
  EXPECT_EQ(window_state(c.get(), icon.window()).map_state, XCB_MAP_STATE_VIEWABLE);

  // The new bar is one of the bar's own windows: no client can have it docked as an icon.
  DockClient intruder(x.display());
  intruder.send_opcode(kRequestDock, second);
  EXPECT_TRUE(d.wait_for_line(fmt::format("WARN Refused dock request for window {}", second)))
      << d.dump();
  EXPECT_EQ(parent_window(c.get(), second), root_of(c.get()));

  // Back to one monitor: the second bar is gone, the icon is still there.
  x.remove_monitor("DUMMY1");
  EXPECT_TRUE(wait_until([&] {
    const auto bars = bar_windows(c.get());
    return std::find(bars.begin(), bars.end(), second) == bars.end();
  })) << d.dump();
  EXPECT_TRUE(shows_icons(c.get(), bar, edge, 1)) << d.dump();
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
}

}  // namespace
}  // namespace vindle::test
