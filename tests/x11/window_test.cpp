/*
 * Checks BarWindow against an Xvfb server: what its operations log, what the object remembers and
 * what the server ends up holding. Two connections are in play: the bar sends its requests on
 * connection_, while the tests read geometry, properties and pixels back through probe_. X gives
 * no order between the requests of two clients, so a bar call has to be followed by sync(), or by
 * another round trip on connection_, before the probe looks. The last test stops the server to see
 * the operations throw.
 */
#include "x11/window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "x11/connection.hpp"

namespace vindle::x11 {
namespace {

using spdlog::level::debug;

// _NET_WM_WINDOW_OPACITY is not among these: a new bar does not have it, and the resize test needs
// it to survive when these are deleted.
const char* const kPropertyNames[] = {
    "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL",
    "_NET_WM_NAME",        "WM_NAME",       "WM_CLASS"};

class BarWindowTest : public ::testing::Test {
 protected:
  // Makes the server process what `connection` sent, then reads through the probe.
  void sync() {
    connection_.flush();
    // The server handles one client's requests in order, so once this returns everything flushed
    // above has taken effect.
    test::round_trip(connection_.raw());
  }
  std::optional<test::Property> property(xcb_window_t w, const char* name) {
    return test::read_property(probe_.get(), w, name);
  }
  std::vector<std::uint32_t> items(xcb_window_t w, const char* name) {
    auto p = property(w, name);
    // A missing property becomes an empty list, so a comparison fails with a readable difference
    // instead of dereferencing an empty optional.
    return p ? p->items32() : std::vector<std::uint32_t>{};
  }
  xcb_atom_t atom(const char* name) { return test::intern_atom(probe_.get(), name); }

  // Keep the server first: both connections need its display, and members are destroyed in
  // reverse, so the connections close before the server goes away.
  test::XvfbServer server_;
  Connection connection_{server_.display()};
  XcbConnectionPtr probe_ = server_.connect();
};

// A managed window, not override-redirect: window managers manage docks and honour their struts.
TEST_F(BarWindowTest, CreatesAnUnmappedManagedDockWithItsProperties) {
  log::Capture logs;
  BarWindow bar = BarWindow::with_geometry(connection_, 1920, 1080, 1280, 30);
  sync();
  const xcb_window_t w = bar.window();

  EXPECT_TRUE(logs.has(debug, fmt::format("Created window {} with dimensions 1280x30", w)));
  EXPECT_TRUE(logs.has(debug, fmt::format("Set window properties for window {}", w)));
  EXPECT_NE(bar.gc(), 0u);
  EXPECT_EQ(bar.x(), 1920);
  EXPECT_EQ(bar.y(), 1080);
  EXPECT_EQ(bar.width(), 1280);
  EXPECT_EQ(bar.height(), 30);

  // The getters above give BarWindow's own record; from here on the values come from the server
  // and must agree with it.
  const auto state = test::window_state(probe_.get(), w);
  EXPECT_EQ(state.x, 1920);
  EXPECT_EQ(state.y, 1080);
  EXPECT_EQ(state.width, 1280);
  EXPECT_EQ(state.height, 30);
  EXPECT_FALSE(state.override_redirect);
  EXPECT_EQ(state.map_state, XCB_MAP_STATE_UNMAPPED);
  EXPECT_EQ(state.event_mask, 0x2807cu);

  struct Expected {
    const char* name;
    xcb_atom_t type;
    std::uint8_t format;
  };
  const Expected expected[] = {{"_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32},
                               {"_NET_WM_STATE", XCB_ATOM_ATOM, 32},
                               {"_NET_WM_STRUT", XCB_ATOM_CARDINAL, 32},
                               {"_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL, 32},
                               {"_NET_WM_NAME", atom("UTF8_STRING"), 8},
                               {"WM_NAME", XCB_ATOM_STRING, 8},
                               {"WM_CLASS", XCB_ATOM_STRING, 8}};
  // Existence is asserted here for every name, which is what lets the checks further down
  // dereference property() directly.
  for (const auto& e : expected) {
    auto p = property(w, e.name);
    ASSERT_TRUE(p) << e.name;
    EXPECT_EQ(p->type, e.type) << e.name;
    EXPECT_EQ(p->format, e.format) << e.name;
  }
  EXPECT_EQ(items(w, "_NET_WM_WINDOW_TYPE"),
            std::vector<std::uint32_t>{atom("_NET_WM_WINDOW_TYPE_DOCK")});
  EXPECT_EQ(items(w, "_NET_WM_STATE"), (std::vector<std::uint32_t>{atom("_NET_WM_STATE_STICKY"),
                                                                   atom("_NET_WM_STATE_ABOVE")}));
  // The third item reserves space at the top, measured from the top of the root window: y 1080 +
  // height 30 = 1110.
  EXPECT_EQ(items(w, "_NET_WM_STRUT"), (std::vector<std::uint32_t>{0, 0, 1110, 0}));
  // Items nine and ten bound the reserved top strip horizontally, both ends included: 1920 to 1920
  // + 1280 - 1 = 3199.
  EXPECT_EQ(items(w, "_NET_WM_STRUT_PARTIAL"),
            (std::vector<std::uint32_t>{0, 0, 1110, 0, 0, 0, 0, 0, 1920, 3199, 0, 0}));
  EXPECT_EQ(property(w, "_NET_WM_NAME")->bytes, "vindle");
  EXPECT_EQ(property(w, "WM_NAME")->bytes, "vindle");
  // WM_CLASS holds two strings, each ended by a NUL. The length 14 (6 + 1 + 6 + 1) is passed
  // because the constructor would otherwise stop at the first NUL.
  EXPECT_EQ(property(w, "WM_CLASS")->bytes, std::string("vindle\0vindle\0", 14));
  EXPECT_FALSE(property(w, "_NET_WM_WINDOW_OPACITY"));
}

TEST_F(BarWindowTest, NegativeXIsWrittenInTwosComplement) {
  BarWindow bar = BarWindow::with_geometry(connection_, -1280, 0, 1280, 32);
  sync();
  // Properties carry unsigned 32-bit items: the start -1280 becomes 2^32 - 1280 = 0xFFFFFB00, and
  // the end -1280 + 1280 - 1 = -1 becomes 0xFFFFFFFF.
  EXPECT_EQ(items(bar.window(), "_NET_WM_STRUT_PARTIAL"),
            (std::vector<std::uint32_t>{0, 0, 32, 0, 0, 0, 0, 0, 0xFFFFFB00u, 0xFFFFFFFFu, 0, 0}));
}

TEST_F(BarWindowTest, OpacityIsClampedAndLoggedAsGiven) {
  BarWindow bar = BarWindow::with_geometry(connection_, 0, 0, 1920, 32);
  struct Case {
    double opacity;
    std::uint32_t written;
    const char* shown;
  };
  // Full opacity is 4294967295. Half of it is 2147483647.5, written with the fraction dropped.
  // Values outside 0 to 1 are clamped and NaN is written as 0, but the log shows the number as it
  // was given.
  for (const Case& k :
       {Case{1.0, 4294967295u, "1"}, Case{0.5, 2147483647u, "0.5"}, Case{1.5, 4294967295u, "1.5"},
        Case{-0.2, 0u, "-0.2"}, Case{std::nan(""), 0u, "NaN"}}) {
    // A new capture for each case, so the exact comparison below sees one message only.
    log::Capture logs;
    bar.set_opacity(connection_, k.opacity);
    sync();
    auto p = property(bar.window(), "_NET_WM_WINDOW_OPACITY");
    ASSERT_TRUE(p) << k.shown;
    EXPECT_EQ(p->type, XCB_ATOM_CARDINAL);
    EXPECT_EQ(p->items32(), std::vector<std::uint32_t>{k.written}) << k.shown;
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{std::string("Set window opacity to ") + k.shown});
  }
}

TEST_F(BarWindowTest, MapShowsTheBackgroundAndUnmapHidesIt) {
  BarWindow bar = BarWindow::with_geometry(connection_, 0, 0, 1920, 32);
  // Started after the window is created, so the creation messages stay out of the exact list at
  // the end.
  log::Capture logs;
  bar.map(connection_);
  sync();
  EXPECT_EQ(test::window_state(probe_.get(), bar.window()).map_state, XCB_MAP_STATE_VIEWABLE);
  EXPECT_EQ(test::read_pixel(probe_.get(), bar.window(), 5, 5), 0x1a1a1au);

  // The graphics context draws in white.
  const xcb_rectangle_t rect{0, 0, 10, 10};
  // Checking the request waits until the server has dealt with it, so the pixel can be read
  // without sync(). A null result means no error, and the pixel at (5, 5) lies inside the 10x10
  // rectangle.
  ErrorPtr error(xcb_request_check(
      connection_.raw(),
      xcb_poly_fill_rectangle_checked(connection_.raw(), bar.window(), bar.gc(), 1, &rect)));
  EXPECT_FALSE(error);
  EXPECT_EQ(test::read_pixel(probe_.get(), bar.window(), 5, 5), 0xffffffu);

  bar.unmap(connection_);
  sync();
  EXPECT_EQ(test::window_state(probe_.get(), bar.window()).map_state, XCB_MAP_STATE_UNMAPPED);
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{fmt::format("Mapped window {}", bar.window()),
                                      fmt::format("Unmapped window {}", bar.window())}));
}

TEST_F(BarWindowTest, ResizeRewritesThePropertiesAndMoveLeavesThem) {
  BarWindow bar = BarWindow::with_geometry(connection_, 0, 0, 1920, 32);
  bar.set_opacity(connection_, 0.5);
  sync();
  const xcb_window_t w = bar.window();
  // With the properties gone, one that is present later must have been written again by the bar.
  for (const char* name : kPropertyNames) test::delete_property(probe_.get(), w, name);

  log::Capture logs;
  bar.move_to(connection_, 100, 20);
  sync();
  EXPECT_EQ(bar.x(), 100);
  EXPECT_EQ(bar.y(), 20);
  EXPECT_EQ(test::window_state(probe_.get(), w).x, 100);
  EXPECT_EQ(test::window_state(probe_.get(), w).y, 20);
  for (const char* name : kPropertyNames) EXPECT_FALSE(property(w, name)) << name;
  EXPECT_TRUE(logs.has(debug, "Moved bar to (100, 20)"));

  // The move wrote no properties, so the struts checked below also prove that the new position was
  // remembered: top 20 + 40 = 60, and horizontally 100 to 100 + 1280 - 1 = 1379.
  bar.resize(connection_, 1280, 40);
  sync();
  EXPECT_EQ(bar.width(), 1280);
  EXPECT_EQ(bar.height(), 40);
  const auto state = test::window_state(probe_.get(), w);
  EXPECT_EQ(state.width, 1280);
  EXPECT_EQ(state.height, 40);
  for (const char* name : kPropertyNames) EXPECT_TRUE(property(w, name)) << name;
  EXPECT_EQ(items(w, "_NET_WM_STRUT"), (std::vector<std::uint32_t>{0, 0, 60, 0}));
  EXPECT_EQ(items(w, "_NET_WM_STRUT_PARTIAL"),
            (std::vector<std::uint32_t>{0, 0, 60, 0, 0, 0, 0, 0, 100, 1379, 0, 0}));
  // Still the value set before the move: resizing leaves the opacity alone.
  EXPECT_EQ(items(w, "_NET_WM_WINDOW_OPACITY"), std::vector<std::uint32_t>{2147483647u});
  EXPECT_EQ(logs.messages().back(), "Resized bar to 1280x40");
}

TEST_F(BarWindowTest, DroppingOnlyLogsOncePerWindow) {
  xcb_window_t w = XCB_NONE;
  {
    log::Capture logs;
    {
      BarWindow first = BarWindow::with_geometry(connection_, 0, 0, 100, 10);
      w = first.window();
      BarWindow moved(std::move(first));
      // Both lines are move constructions, so three objects die at the end of this block. Only the
      // one that still owns the window may log, hence exactly one message.
      BarWindow assigned = std::move(moved);
    }
    std::size_t drops = 0;
    for (const auto& m : logs.messages())
      drops += m == fmt::format("BarWindow dropped (window {})", w);
    EXPECT_EQ(drops, 1u);
  }
  sync();
  // Dropping a BarWindow does not destroy the X window; the query would throw if the window were
  // gone.
  EXPECT_NO_THROW(test::window_state(probe_.get(), w));  // still on the server
}

TEST_F(BarWindowTest, OperationsFailOnABrokenConnection) {
  BarWindow bar = BarWindow::with_geometry(connection_, 0, 0, 100, 10);
  server_.stop();
  // The failing round trip makes connection_ notice that the server is gone, so the calls below
  // start from a connection already known to be broken.
  EXPECT_THROW(test::round_trip(connection_.raw()), std::exception);
  EXPECT_THROW(BarWindow::with_geometry(connection_, 0, 0, 100, 10), Error);
  EXPECT_THROW(bar.map(connection_), Error);
  EXPECT_THROW(bar.resize(connection_, 50, 10), Error);
  EXPECT_THROW(bar.set_opacity(connection_, 1.0), Error);
}

}  // namespace
}  // namespace vindle::x11
