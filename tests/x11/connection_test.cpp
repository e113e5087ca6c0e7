/*
 * Exercises a Connection, mostly against an X server that the test starts itself: what it sets up,
 * how it lists monitors, which events it hands out and how it fails. A second raw connection,
 * called probe, acts as another client where a test has to change or check something from outside.
 * A layout change takes a while to come through, so expect_layout keeps draining events and
 * querying until both agree. Tests that touch DISPLAY change the environment of the whole process.
 */
#include "x11/connection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/wait.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace vindle::x11 {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;
using test::round_trip;

// RandR events seen while draining a connection's event queue.
struct RandrEvents {
  int screen_changes = 0;
  int notifies = 0;
};

// Polls until nothing is waiting and drops events of other kinds. The counts are added to, not
// reset, so a burst that is spread over several rounds of expect_layout's wait still adds up.
void drain(Connection& c, RandrEvents& seen) {
  while (auto event = c.poll_event()) {
    if (c.is_randr_screen_change(*event)) ++seen.screen_changes;
    if (c.is_randr_notify(*event)) ++seen.notifies;
  }
}

// Waits until the monitor list settles on `expected` and RandR events have arrived since the
// last call (one layout change is a burst of events with transient layouts in between).
void expect_layout(Connection& c, const std::vector<MonitorInfo>& expected) {
  // Starts at zero for each call, so events polled by an earlier call do not count towards this
  // layout.
  RandrEvents seen;
  const bool settled = test::wait_until([&] {
    drain(c, seen);
    // The vectors compare in order, so the monitors must also be listed in the expected sequence.
    // Both kinds of event are required as well: a matching list alone would not show that the
    // server reported the change.
    return c.query_monitors() == expected && seen.screen_changes > 0 && seen.notifies > 0;
  });
  EXPECT_TRUE(settled) << "monitors: " << debug_string(c.query_monitors())
                       << "\nexpected: " << debug_string(expected)
                       << "\nscreen changes: " << seen.screen_changes
                       << ", notifies: " << seen.notifies;
}

TEST(Connection, SetsUpRandrAndInternsEveryAtomOnXvfb) {
  test::XvfbServer server;
  // Has to exist before the Connection, whose constructor writes the messages checked below.
  log::Capture logs;
  Connection c(server.display());

  EXPECT_TRUE(c.randr_available());
  EXPECT_NE(c.randr_event_base(), 0);
  EXPECT_EQ(c.screen_number(), 0u);
  EXPECT_EQ(c.screen_width(), 1920);
  EXPECT_EQ(c.screen_height(), 1080);
  EXPECT_TRUE(
      logs.has(debug, fmt::format("RandR extension found, event_base={}", c.randr_event_base())));
  EXPECT_TRUE(logs.has(info, "RandR version 1.5"));
  EXPECT_TRUE(logs.has(info, "Subscribed to RandR monitor events"));

  // Each atom is the one its name interns to on another connection.
  auto probe = server.connect();
  const Atoms& a = c.atoms();
  const std::vector<std::pair<xcb_atom_t, const char*>> atoms = {
      {a.net_wm_window_type, "_NET_WM_WINDOW_TYPE"},
      {a.net_wm_window_type_dock, "_NET_WM_WINDOW_TYPE_DOCK"},
      {a.net_wm_strut, "_NET_WM_STRUT"},
      {a.net_wm_strut_partial, "_NET_WM_STRUT_PARTIAL"},
      {a.net_wm_state, "_NET_WM_STATE"},
      {a.net_wm_state_sticky, "_NET_WM_STATE_STICKY"},
      {a.net_wm_state_above, "_NET_WM_STATE_ABOVE"},
      {a.wm_name, "WM_NAME"},
      {a.net_wm_name, "_NET_WM_NAME"},
      {a.wm_class, "WM_CLASS"},
      {a.net_number_of_desktops, "_NET_NUMBER_OF_DESKTOPS"},
      {a.net_current_desktop, "_NET_CURRENT_DESKTOP"},
      {a.net_desktop_names, "_NET_DESKTOP_NAMES"},
      {a.net_active_window, "_NET_ACTIVE_WINDOW"},
      {a.utf8_string, "UTF8_STRING"},
      {a.net_wm_window_opacity, "_NET_WM_WINDOW_OPACITY"},
      {a.net_system_tray_s0, "_NET_SYSTEM_TRAY_S0"},
      {a.net_system_tray_opcode, "_NET_SYSTEM_TRAY_OPCODE"},
      {a.manager, "MANAGER"},
  };
  // The 19 rows of 4 bytes must fill Atoms exactly, 76 bytes. An atom field added without a row
  // here stops the test before the loop.
  ASSERT_EQ(atoms.size() * sizeof(xcb_atom_t), sizeof(Atoms));
  for (const auto& [atom, name] : atoms) {
    EXPECT_EQ(test::atom_name(probe.get(), atom), name);
  }
}

TEST(Connection, XvfbHasOneMonitorThatFollowsModeChanges) {
  test::XvfbServer server;
  Connection c(server.display());
  {
    log::Capture logs;
    EXPECT_EQ(c.query_monitors(), (std::vector<MonitorInfo>{{"screen", 0, 0, 1920, 1080, false}}));
    EXPECT_TRUE(logs.has(debug,
                         "Found 1 monitors: [MonitorInfo { name: \"screen\", x: 0, y: 0, "
                         "width: 1920, height: 1080, primary: false }]"));
  }

  // A mode line: pixel clock in MHz, then display size, sync start, sync end and total for each
  // axis. 74.25 MHz over 1650 x 750 gives 60 Hz. The mode must be created and added to the output
  // before --mode can select it.
  server.xrandr({"--newmode", "1280x720", "74.25", "1280", "1390", "1430", "1650", "720", "725",
                 "730", "750"});
  server.xrandr({"--addmode", "screen", "1280x720"});
  server.xrandr({"--output", "screen", "--mode", "1280x720"});
  expect_layout(c, {{"screen", 0, 0, 1280, 720, false}});

  // Switched off (xrandr complains about the screen size, but the CRTC goes off): no monitor.
  server.xrandr({"--output", "screen", "--off"});
  expect_layout(c, {});
}

TEST(Connection, WithoutRandrTheMonitorQueryFailsAndTheConnectionLives) {
  test::XvfbServer server({.randr = false});
  log::Capture logs;
  Connection c(server.display());

  EXPECT_FALSE(c.randr_available());
  EXPECT_EQ(c.randr_event_base(), 0);
  EXPECT_TRUE(logs.has(warn, "RandR extension not available"));
  EXPECT_FALSE(logs.contains("Subscribed"));
  try {
    c.query_monitors();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to get screen resources");
  }
  // Nothing was sent that would have closed the connection.
  EXPECT_EQ(xcb_connection_has_error(c.raw()), 0);
  // Makes the server answer, while the flag above only tells what xcb has noticed so far.
  EXPECT_NO_THROW(round_trip(c.raw()));
  // No event counts as a RandR event, not even one with RandR's usual codes.
  xcb_generic_event_t event{};
  // The event base is 0 here, so a plain comparison with base and base + 1 would take types 0 and
  // 1, and 0x80 and 0x81 with the synthetic bit, for RandR events. The loop tries all 256 values
  // the 8-bit field can hold.
  for (int type = 0; type < 256; ++type) {
    event.response_type = static_cast<std::uint8_t>(type);
    EXPECT_FALSE(c.is_randr_screen_change(event)) << type;
    EXPECT_FALSE(c.is_randr_notify(event)) << type;
  }
}

TEST(Connection, RecognisesRandrEventsByCodeAlsoWhenSynthetic) {
  test::XvfbServer server;
  Connection c(server.display());
  const int base = c.randr_event_base();
  struct Case {
    int type;
    bool screen_change;
    bool notify;
  };
  // The base itself is the screen change and base + 1 the notify; bit 0x80 marks an event sent by
  // another client and must not matter. With a base of 89 the accepted types are 89 and 217 for
  // the first, 90 and 218 for the second, while 91 and the core Expose event match neither.
  for (const Case& k : {Case{base, true, false}, Case{base | 0x80, true, false},
                        Case{base + 1, false, true}, Case{(base + 1) | 0x80, false, true},
                        Case{base + 2, false, false}, Case{XCB_EXPOSE, false, false}}) {
    xcb_generic_event_t event{};
    event.response_type = static_cast<std::uint8_t>(k.type);
    EXPECT_EQ(c.is_randr_screen_change(event), k.screen_change) << k.type;
    EXPECT_EQ(c.is_randr_notify(event), k.notify) << k.type;
  }
}

// Beneath the outermost message, the cause names the display (from DISPLAY when none is given)
// and what went wrong, or says that DISPLAY is not set.
TEST(Connection, ConnectFailureNamesTheServer) {
  struct Case {
    std::string display;             // given to the constructor; empty: DISPLAY
    std::optional<std::string> env;  // DISPLAY
    std::string cause;
  };
  // An unset and an empty DISPLAY are told apart, and so are a name that cannot be parsed and one
  // where no server answers.
  const Case cases[] = {
      {":65000", std::nullopt,
       "no X server on display \":65000\" accepted the connection (none runs there, or it "
       "refused us)"},
      {"", ":65000",
       "no X server on display \":65000\" accepted the connection (none runs there, or it "
       "refused us)"},
      {"not a display", std::nullopt, "\"not a display\" is not a display name"},
      {"", std::nullopt, "DISPLAY is not set"},
      {"", "", "DISPLAY is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display + " / " + c.env.value_or("(unset)"));
    const test::ScopedEnv env("DISPLAY", c.env);
    try {
      Connection connection(c.display);
      ADD_FAILURE() << "connected";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Failed to connect to X11 server");
      EXPECT_EQ(e.chain(), (std::vector<std::string>{"Failed to connect to X11 server", c.cause}));
    }
  }
}

TEST(Connection, DefaultsToTheDisplayOfTheEnvironment) {
  test::XvfbServer server;
  const char* old = std::getenv("DISPLAY");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DISPLAY", server.display().c_str(), 1);
  EXPECT_NO_THROW(Connection{});
  unsetenv("DISPLAY");
  EXPECT_THROW(Connection{}, Error);
  if (saved) setenv("DISPLAY", saved->c_str(), 1);
}

TEST(Connection, RootPropertyChangesArriveAsEvents) {
  test::XvfbServer server;
  Connection c(server.display());
  // Must come before the change: the server reports property changes only to clients that have
  // already asked for them.
  c.subscribe_to_root_property_changes();

  auto probe = server.connect();
  const xcb_atom_t atom = test::intern_atom(probe.get(), "_NET_ACTIVE_WINDOW");
  const std::uint32_t value = 42;
  xcb_change_property(probe.get(), XCB_PROP_MODE_REPLACE, c.root(), atom, XCB_ATOM_WINDOW, 32, 1,
                      &value);
  round_trip(probe.get());

  bool seen = false;
  EXPECT_TRUE(test::wait_until([&] {
    while (auto event = c.poll_event()) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      // Once set it stays set, so later events drained in the same pass cannot undo a match.
      seen = seen || (notify->window == c.root() && notify->atom == atom);
    }
    return seen;
  }));
}

TEST(Connection, AnEventReadWhileWaitingForAReplyIsKeptForPolling) {
  test::XvfbServer server;
  Connection c(server.display());
  c.subscribe_to_root_property_changes();
  auto probe = server.connect();
  xcb_change_property(probe.get(), XCB_PROP_MODE_REPLACE, c.root(), XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, 1, "x");
  // After this the server has made the change and queued the event for c, so the event precedes
  // the reply c waits for next.
  round_trip(probe.get());

  // The reply wait reads the event off the socket into libxcb's own queue.
  round_trip(c.raw());
  ASSERT_TRUE(c.has_queued_event());
  EXPECT_TRUE(c.has_queued_event());  // asking again keeps the same event
  auto event = c.poll_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->response_type & 0x7f, XCB_PROPERTY_NOTIFY);
  EXPECT_FALSE(c.has_queued_event());
}

TEST(Connection, ServerGoneIsAnErrorOfPollAndFlush) {
  test::XvfbServer server;
  Connection c(server.display());
  server.stop();
  // The loss may take a few polls to show: until then a poll just finds no event, which counts as
  // not yet.
  EXPECT_TRUE(test::wait_until([&] {
    try {
      c.poll_event();
      return false;
    } catch (const Error&) {
      return true;
    }
  }));
  // xcb does not recover a broken connection, so once the poll has thrown, these calls have to
  // fail too.
  EXPECT_THROW(c.flush(), Error);
  EXPECT_THROW(c.generate_id(), Error);
}

class ConnectionOnXorg : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here, so without root no server is started, and the test bodies that
  // dereference server_ do not run.
  void SetUp() override {
    if (!test::XorgDummyServer::available())
      GTEST_SKIP() << "Xorg with the dummy driver needs root";
    server_.emplace();
  }
  std::optional<test::XorgDummyServer> server_;
};

TEST_F(ConnectionOnXorg, ListsMonitorsSortedByXAndFollowsHotPlug) {
  auto& x = *server_;
  Connection c(x.display());
  EXPECT_EQ(c.query_monitors(), (std::vector<MonitorInfo>{{"DUMMY0", 0, 0, 1920, 1080, true}}));

  // Two monitors, the second one left of the first (xrandr shifts a layout that does not start
  // at x 0, so the new one comes first).
  x.add_monitor("DUMMY1", 1280, 1024, 0, 0);
  x.add_monitor("DUMMY0", 1920, 1080, 1280, 0);
  // The list follows x, not the order of plugging: DUMMY1 came later but is first.
  expect_layout(c, {{"DUMMY1", 0, 0, 1280, 1024, false}, {"DUMMY0", 1280, 0, 1920, 1080, true}});

  // Three.
  x.add_monitor("DUMMY2", 1024, 768, 3200, 100);
  expect_layout(c, {{"DUMMY1", 0, 0, 1280, 1024, false},
                    {"DUMMY0", 1280, 0, 1920, 1080, true},
                    {"DUMMY2", 3200, 100, 1024, 768, false}});

  // One moves and becomes primary.
  x.add_monitor("DUMMY2", 1024, 768, 4300, 0);
  x.set_primary("DUMMY2");
  expect_layout(c, {{"DUMMY1", 0, 0, 1280, 1024, false},
                    {"DUMMY0", 1280, 0, 1920, 1080, false},
                    {"DUMMY2", 4300, 0, 1024, 768, true}});

  // One goes away.
  x.remove_monitor("DUMMY0");
  expect_layout(c, {{"DUMMY1", 0, 0, 1280, 1024, false}, {"DUMMY2", 4300, 0, 1024, 768, true}});
}

}  // namespace
}  // namespace vindle::x11
