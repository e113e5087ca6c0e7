// The system tray of the running daemon across reloads, and the place of each icon in its slot:
// a GTK icon sits centred in its slot at any icon size, a reload with a new tray record puts the
// icons where a fresh start with it does, and a reload without the tray hides its icons (XEmbed
// and StatusNotifierItem alike) until one brings it back, while the bar keeps the selection.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon_tray_helpers.hpp"
#include "support/bus_client.hpp"
#include "support/session_bus.hpp"
#include "support/sni_client.hpp"

namespace vindle::test {
namespace {

using Kind = TrayApp::Kind;

constexpr std::uint32_t kItemColour = 0x204080;  // the Gio item's pixmaps
constexpr int kRow = kTrayBarHeight / 2;

class DaemonTrayReload : public ::testing::Test {
 protected:
  // Starts `d` with `lua` and returns its shown bar, 0 when it failed.
  xcb_window_t start(DaemonProcess& d, const std::string& lua, const EnvChanges& env = {}) {
    d.write_lua(lua);
    d.start({"-v", "daemon"}, env);
    if (!d.wait_for_line(kFirstFrame)) return 0;
    return wait_for_shown_bar(c.get());
  }

  // Reloads `d` with `lua` and waits for the reload's frame.
  ::testing::AssertionResult reload(DaemonProcess& d, const std::string& lua) {
    const auto reloads = d.count("Configuration reloaded successfully");
    d.write_lua(lua);
    if (d.request(R"({"command":"reload"})") != kOk) {
      return ::testing::AssertionFailure() << "no answer\n" << d.dump();
    }
    if (!d.wait_for_count("Configuration reloaded successfully", reloads + 1)) {
      return ::testing::AssertionFailure() << "no reload\n" << d.dump();
    }
    return ::testing::AssertionSuccess();
  }

  XvfbServer x;
  x11::XcbConnectionPtr c = x.connect();
};

using Slot = std::optional<std::pair<int, int>>;

// The slots `size` square that `icons` sit centred in.
std::vector<Slot> slots_of(const std::vector<WindowState>& icons, int size) {
  std::vector<Slot> out;
  for (const auto& icon : icons) out.push_back(slot_of(icon, size));
  return out;
}

TEST_F(DaemonTrayReload, AGtkIconSitsCentredInItsSlotAtAnyIconSize) {
  // One application waits for the tray, the other comes after it.
  TrayApp early(Kind::StatusIcon, x.display(), "early-icon");
  DaemonProcess d(x.display());
  const xcb_window_t bar = start(d, tray_bar({}, "{ icon_size = 24 }"));
  ASSERT_NE(bar, 0u) << d.dump();
  TrayApp late(Kind::StatusIcon, x.display(), "late-icon");
  ASSERT_TRUE(embedded_icon(early)) << early.output();
  ASSERT_TRUE(embedded_icon(late)) << late.output();

  // Slots of 24 from x 12, 32 apart, 4 from the top of the 32-pixel bar; each icon centred in
  // its own at the size its application chose. The application that came after the bar shrinks
  // its window below the slot: centred, not in the slot's corner.
  std::vector<WindowState> icons;
  EXPECT_TRUE(wait_until([&] {
    icons = shown_icons(c.get(), bar);
    return slots_of(icons, 24) == std::vector<Slot>{std::pair{12, 4}, std::pair{44, 4}} &&
           std::any_of(icons.begin(), icons.end(),
                       [](const WindowState& i) { return i.width < 24 && i.x > 12; });
  })) << describe(icons)
      << d.dump();
  EXPECT_EQ(d.count("Daemon error"), 0u);
}

TEST_F(DaemonTrayReload, ANewTrayRecordPutsTheIconsWhereAFreshStartDoes) {
  const std::string record = "{ icon_size = 24, spacing = 2, padding = { left = 100, right = 6 } }";
  // Slots of 24 from x 8 + 100, 26 apart, 4 from the top; the block 2 * 24 + 2 + 100 + 6 wide.
  const std::vector<Slot> expected = {std::pair{108, 4}, std::pair{134, 4}};
  std::vector<WindowState> icons;
  int edge = -1;
  const auto shows = [&](xcb_window_t bar, int expected_edge) {
    return wait_until([&] {
      icons = shown_icons(c.get(), bar);
      edge = right_edge(c.get(), bar);
      return slots_of(icons, 24) == expected && edge == expected_edge;
    });
  };

  DaemonProcess first(x.display());
  const xcb_window_t bar = start(first, tray_bar());
  ASSERT_NE(bar, 0u) << first.dump();
  const int empty_edge = drawn_right_edge(c.get(), bar);
  TrayApp gtk(Kind::StatusIcon, x.display(), "reloaded-icon");
  TrayApp yad(Kind::Yad, x.display(), "yad icon");
  ASSERT_TRUE(shows_icons(c.get(), bar, empty_edge, 2)) << first.dump();

  // The icons' own sizes are their applications' choice (a first dock and a later resize may
  // differ); their slots, each holding one icon centred, and the block are the bar's.
  ASSERT_TRUE(reload(first, tray_bar({}, record)));
  EXPECT_TRUE(shows(bar, empty_edge + 156)) << describe(icons) << ", edge " << edge << "\n"
                                            << first.dump();

  // A fresh start with that record, for the same applications: they dock again when the first
  // bar hands their icons back at its end.
  first.send_signal(SIGTERM);
  ASSERT_EQ(first.wait_exit(), 0) << first.dump();
  DaemonProcess fresh(x.display());
  const xcb_window_t next = start(fresh, tray_bar({}, record));
  ASSERT_NE(next, 0u) << fresh.dump();
  EXPECT_TRUE(shows(next, empty_edge + 156)) << describe(icons) << ", edge " << edge << "\n"
                                             << fresh.dump();
}

TEST_F(DaemonTrayReload, WithoutTheTrayItsIconsAreHiddenUntilItComesBack) {
  SessionBus bus;
  DaemonProcess d(x.display());
  const xcb_window_t bar = start(d, tray_bar(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_NE(bar, 0u) << d.dump();
  const int empty_edge = drawn_right_edge(c.get(), bar);
  ASSERT_TRUE(d.wait_for_line("SNI host initialized")) << d.dump();
  const xcb_window_t selection_owner = tray_selection_owner(c.get());
  ASSERT_NE(selection_owner, static_cast<xcb_window_t>(XCB_NONE));

  TrayApp gtk(Kind::StatusIcon, x.display(), "hidden-icon");
  DockClient light(x.display());
  light.request_dock();
  SniClient item({"--register", "name", "--id", "hidden-item", "--colour", "204080"},
                 bus.address());
  ASSERT_TRUE(item.wait_for_line("ready"));
  const auto item_drawn = [&] {
    const auto row = read_pixels(c.get(), bar, 0, kRow, 1920, 1);
    return std::find(row.begin(), row.end(), kItemColour) != row.end();
  };
  // Two XEmbed icons, then the item's: the clock three slots on.
  ASSERT_TRUE(wait_until([&] {
    return icon_slots(c.get(), bar) == slots(2) && item_drawn() &&
           right_edge(c.get(), bar) == empty_edge + 3 * kSlotStep;
  })) << describe(shown_icons(c.get(), bar))
      << d.dump();
  const auto icon = embedded_icon(gtk);
  ASSERT_TRUE(icon) << gtk.output();
  const std::vector<xcb_window_t> windows = {*icon, light.window()};

  // The tray leaves the module lists: its icon windows are unmapped but stay in the bar, the item
  // is not drawn, nothing is left over the clock, which takes the tray's place.
  ASSERT_TRUE(reload(d, tray_bar(R"(modules_left = { "datetime" })")));
  EXPECT_TRUE(wait_until([&] {
    return shown_icons(c.get(), bar).empty() && !item_drawn() &&
           right_edge(c.get(), bar) == empty_edge;
  })) << describe(shown_icons(c.get(), bar))
      << d.dump();
  for (const xcb_window_t w : windows) {
    EXPECT_EQ(parent_window(c.get(), w), bar);
    EXPECT_EQ(window_state(c.get(), w).map_state, XCB_MAP_STATE_UNMAPPED);
  }
  // The applications keep their icons: the selection and the watcher stay the bar's.
  EXPECT_EQ(tray_selection_owner(c.get()), selection_owner);
  BusClient client(bus.address());
  EXPECT_EQ(client.watcher_property("IsStatusNotifierHostRegistered"), "(<true>,)");
  EXPECT_NE(client.watcher_property("RegisteredStatusNotifierItems")
                .find(fmt::format("org.kde.StatusNotifierItem-{}-1", item.pid())),
            std::string::npos);
  EXPECT_EQ(gtk.output().find("unembedded"), std::string::npos) << gtk.output();

  // The tray comes back: its icons show again in its block.
  ASSERT_TRUE(reload(d, tray_bar()));
  EXPECT_TRUE(wait_until([&] {
    return icon_slots(c.get(), bar) == slots(2) && item_drawn() &&
           right_edge(c.get(), bar) == empty_edge + 3 * kSlotStep;
  })) << describe(shown_icons(c.get(), bar))
      << d.dump();
  EXPECT_EQ(tray_selection_owner(c.get()), selection_owner);
  EXPECT_EQ(d.count("Daemon error"), 0u);
}

}  // namespace
}  // namespace vindle::test
