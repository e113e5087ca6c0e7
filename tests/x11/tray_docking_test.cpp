// The XEmbed tray against light clients that speak the dock protocol themselves: the selection
// and its announcement, docking, slots and block width, refused requests, and the X requests a
// frame costs.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "modules/tray/tray.hpp"
#include "support/tray_bar.hpp"
#include "support/tray_clients.hpp"
#include "support/wait.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;
using test::DockClient;
using test::TrayBar;

// The sequence number the next request of `c` gets: the difference between two readings is the
// number of requests sent in between, plus one for the first reading.
unsigned next_sequence(xcb_connection_t* c) { return xcb_no_operation(c).sequence + 1; }

class TrayDockingTest : public ::testing::Test {
 protected:
  // The x positions of `clients`' windows in the embedder, sorted; nothing for one that is not
  // docked.
  std::vector<int> xs(const std::vector<std::unique_ptr<DockClient>>& clients) {
    std::vector<int> out;
    for (const auto& client : clients) {
      if (auto position = bar_.icon_position(client->window())) out.push_back(position->first);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::unique_ptr<DockClient>> dock_clients(std::size_t count) {
    std::vector<std::unique_ptr<DockClient>> clients;
    for (std::size_t i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<DockClient>(server_.display()));
      clients.back()->request_dock();
    }
    return clients;
  }
  bool wait_icons(std::size_t count) {
    return bar_.pump_until([&] { return bar_.tray().icon_count() == count; });
  }

  log::Capture logs_;
  test::XvfbServer server_;
  TrayBar bar_{server_.display()};
};

TEST_F(TrayDockingTest, TakesTheSelectionAndAnnouncesIt) {
  const TrayManager* manager = bar_.tray().xembed();
  ASSERT_NE(manager, nullptr);
  bar_.sync();
  xcb_connection_t* probe = bar_.probe();
  EXPECT_EQ(test::tray_selection_owner(probe), manager->selection_window());
  EXPECT_TRUE(manager->owns_selection());
  EXPECT_EQ(manager->embedder(), bar_.window());

  const auto orientation =
      test::read_property(probe, manager->selection_window(), "_NET_SYSTEM_TRAY_ORIENTATION");
  ASSERT_TRUE(orientation);
  EXPECT_EQ(orientation->type, XCB_ATOM_CARDINAL);
  EXPECT_EQ(orientation->items32(), std::vector<std::uint32_t>{0});
  const auto visual =
      test::read_property(probe, manager->selection_window(), "_NET_SYSTEM_TRAY_VISUAL");
  ASSERT_TRUE(visual);
  EXPECT_EQ(visual->type, XCB_ATOM_VISUALID);
  const auto root_visual = bar_.connection().screen().root_visual;
  EXPECT_EQ(visual->items32(), std::vector<std::uint32_t>{root_visual});

  const auto state = test::window_state(probe, manager->selection_window());
  EXPECT_EQ(state.width, 1);
  EXPECT_EQ(state.x, -1);

  EXPECT_TRUE(logs_.has(info, fmt::format("Tray visual: {} (root visual)", root_visual)));
  EXPECT_TRUE(logs_.has(
      debug, fmt::format("Created tray selection window: {}", manager->selection_window())));
  EXPECT_TRUE(logs_.has(info, fmt::format("Set _NET_SYSTEM_TRAY_VISUAL to {}", root_visual)));
  EXPECT_TRUE(logs_.has(info, "Acquired system tray selection, broadcasting MANAGER"));
  EXPECT_TRUE(logs_.has(info, "System tray initialized"));
  // Nothing docked: the tray takes no room.
  EXPECT_EQ(bar_.block_width(), 0.0);
}

TEST(TrayAnnouncement, ClientsWaitingForATrayHearTheManagerMessage) {
  // A client listening on the root window before the tray starts, as tray applications do.
  test::XvfbServer server;
  auto listener = server.connect();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(listener.get())).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(listener.get(), root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t manager_atom = test::intern_atom(listener.get(), "MANAGER");
  const xcb_atom_t selection = test::intern_atom(listener.get(), "_NET_SYSTEM_TRAY_S0");

  TrayBar bar(server.display());
  const TrayManager* manager = bar.tray().xembed();
  ASSERT_NE(manager, nullptr);
  std::optional<xcb_client_message_event_t> announcement;
  ASSERT_TRUE(test::wait_until([&] {
    while (x11::EventPtr event{xcb_poll_for_event(listener.get())}) {
      const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(*event);
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message.type == manager_atom) {
        announcement = message;
      }
    }
    return announcement.has_value();
  }));
  EXPECT_EQ(announcement->format, 32);
  EXPECT_EQ(announcement->window, root);
  const std::vector<std::uint32_t> data(announcement->data.data32, announcement->data.data32 + 5);
  EXPECT_EQ(data, (std::vector<std::uint32_t>{0, selection, manager->selection_window(), 0, 0}));
}

TEST_F(TrayDockingTest, IconsLineUpInTheBlockAndItsWidthFollowsThem) {
  auto clients = dock_clients(3);
  ASSERT_TRUE(wait_icons(3));
  for (const auto& client : clients) {
    EXPECT_TRUE(logs_.has(info, fmt::format("Dock request from window {}", client->window())));
    EXPECT_TRUE(logs_.contains(fmt::format("Docked icon {} at x=", client->window())));
  }
  // Defaults: 18-pixel icons 8 apart, 4 of padding on each side; the block at 100 in a 32-pixel
  // bar puts them at 104, 130 and 156, 7 from the top.
  EXPECT_EQ(bar_.block_width(), 78.0);
  EXPECT_EQ(bar_.block_spaces(), 9u);
  EXPECT_EQ(xs(clients), (std::vector<int>{104, 130, 156}));
  for (const auto& client : clients) {
    const auto state = test::window_state(bar_.probe(), client->window());
    EXPECT_EQ(state.y, 7);
    EXPECT_EQ(state.width, 18);
    EXPECT_EQ(state.height, 18);
    EXPECT_EQ(state.map_state, XCB_MAP_STATE_VIEWABLE);
  }

  // The block moves with the layout, and the icons with it.
  bar_.move_block(200);
  EXPECT_EQ(xs(clients), (std::vector<int>{204, 230, 256}));
  bar_.move_block(100);

  // One crashes: the others close the gap.
  const xcb_window_t gone = clients[1]->window();
  clients[1]->disconnect();
  ASSERT_TRUE(wait_icons(2));
  EXPECT_TRUE(logs_.has(info, fmt::format("Tray icon {} destroyed", gone)));
  EXPECT_EQ(bar_.block_width(), 52.0);
  clients.erase(clients.begin() + 1);
  EXPECT_EQ(xs(clients), (std::vector<int>{104, 130}));

  // One hides its window: it keeps its entry but takes neither room nor slot ...
  clients[0]->unmap();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));
  EXPECT_EQ(bar_.tray().icon_count(), 2u);
  EXPECT_TRUE(logs_.has(debug, fmt::format("Tray icon {} unmapped", clients[0]->window())));
  EXPECT_EQ(bar_.icon_position(clients[1]->window())->first, 104);

  // ... and shows it again: back in the row.
  clients[0]->map();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 52.0; }));
  EXPECT_TRUE(logs_.has(debug, fmt::format("Tray icon {} mapped", clients[0]->window())));
  EXPECT_EQ(xs(clients), (std::vector<int>{104, 130}));

  // All gone: no block.
  for (auto& client : clients) client->destroy();
  ASSERT_TRUE(wait_icons(0));
  EXPECT_EQ(bar_.block_width(), 0.0);
}

TEST_F(TrayDockingTest, AnUnmappedIconKeepsItsEntryButNoSlot) {
  auto clients = dock_clients(2);
  ASSERT_TRUE(wait_icons(2));
  clients[0]->unmap();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));

  // The next dock request counts the unmapped icon in its first position (two icons before it),
  // then the icon moves into the second of the two slots in use.
  auto late = dock_clients(1);
  ASSERT_TRUE(wait_icons(3));
  EXPECT_TRUE(logs_.has(info, fmt::format("Docked icon {} at x=156", late[0]->window())));
  EXPECT_EQ(bar_.block_width(), 52.0);
  clients.erase(clients.begin());
  clients.push_back(std::move(late[0]));
  EXPECT_EQ(xs(clients), (std::vector<int>{104, 130}));
}

TEST(TrayBeforeFirstFrame, IconsStartAtTheLeftEdgeOfTheEmbedder) {
  test::XvfbServer server;
  TrayBar bar(server.display(), {}, /*frames=*/false);
  DockClient first(server.display());
  first.request_dock();
  DockClient second(server.display());
  second.request_dock();
  ASSERT_TRUE(bar.pump_until([&] { return bar.tray().icon_count() == 2; }));
  // No frame has placed the block yet: slots from x 0, at the top.
  std::set<int> xs;
  for (const auto* client : {&first, &second}) {
    const auto position = bar.icon_position(client->window());
    ASSERT_TRUE(position);
    xs.insert(position->first);
    EXPECT_EQ(position->second, 0);
  }
  EXPECT_EQ(xs, (std::set<int>{0, 26}));
}

TEST_F(TrayDockingTest, TheSameWindowDockedTwiceIsOneIcon) {
  auto clients = dock_clients(1);
  ASSERT_TRUE(wait_icons(1));
  clients[0]->request_dock();
  // Docked again one slot past the icons (itself included), then back in its own slot.
  ASSERT_TRUE(bar_.pump_until([&] {
    return logs_.has(info, fmt::format("Docked icon {} at x=130", clients[0]->window()));
  }));
  EXPECT_EQ(bar_.tray().icon_count(), 1u);
  // Reparenting a mapped window unmaps and maps it again: its slot comes back with the MapNotify.
  EXPECT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));
  EXPECT_EQ(bar_.tray().icon_count(), 1u);
  EXPECT_EQ(xs(clients), std::vector<int>{104});
}

TEST_F(TrayDockingTest, FiftyClientsDockingAtOnceAllAppear) {
  // Every request is sent before the tray sees the first one.
  auto clients = dock_clients(50);
  ASSERT_TRUE(wait_icons(50));
  EXPECT_EQ(bar_.block_width(), 50 * 18 + 49 * 8 + 8);
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(104 + 26 * i);
  EXPECT_EQ(xs(clients), expected);
  EXPECT_EQ(test::child_windows(bar_.probe(), bar_.window()).size(), 50u);
}

TEST_F(TrayDockingTest, AnIconMappedBeforeItDocksCountsAsMapped) {
  // Reparenting a mapped window unmaps and maps it again: the icon must end up mapped.
  DockClient client(server_.display());
  client.map();
  client.request_dock();
  ASSERT_TRUE(wait_icons(1));
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));
  bar_.sync();
  bar_.pump();
  EXPECT_EQ(bar_.block_width(), 26.0);
  EXPECT_EQ(bar_.icon_position(client.window()), (std::pair<std::int16_t, std::int16_t>{104, 7}));
}

TEST_F(TrayDockingTest, RefusesDockRequestsForMissingWindowsAndOurOwn) {
  const TrayManager* manager = bar_.tray().xembed();
  ASSERT_NE(manager, nullptr);
  DockClient client(server_.display());
  DockClient gone(server_.display());
  const xcb_window_t missing = gone.window();
  gone.destroy();
  const auto bar_before = test::window_state(bar_.probe(), bar_.window());

  struct Case {
    const char* what;
    xcb_window_t window;
    const char* warning;
  };
  const char* const kMissing = "Failed to change attributes on icon {}";
  const char* const kOurs =
      "Refused dock request for window {}: it is the root or one of the "
      "bar's windows";
  const Case cases[] = {
      {"a destroyed window", missing, kMissing},
      {"no window", XCB_NONE, kMissing},
      {"the embedding bar", bar_.window(), kOurs},
      {"another bar", bar_.second_window(), kOurs},
      {"the selection window", manager->selection_window(), kOurs},
      {"the root window", bar_.connection().root(), kOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    client.send_opcode(test::kRequestDock, c.window);
    const auto expected = fmt::format(fmt::runtime(c.warning), c.window);
    ASSERT_TRUE(bar_.pump_until([&] { return logs_.has(warn, expected); }));
    EXPECT_TRUE(logs_.has(info, fmt::format("Dock request from window {}", c.window)));
    EXPECT_EQ(bar_.tray().icon_count(), 0u);
    EXPECT_EQ(bar_.block_width(), 0.0);
  }
  const auto bar_after = test::window_state(bar_.probe(), bar_.window());
  EXPECT_EQ(bar_after.width, bar_before.width);
  EXPECT_EQ(bar_after.x, bar_before.x);
  EXPECT_EQ(test::parent_window(bar_.probe(), bar_.window()), bar_.connection().root());
}

TEST_F(TrayDockingTest, OpcodeMessagesAndOtherClientMessages) {
  const TrayManager* manager = bar_.tray().xembed();
  ASSERT_NE(manager, nullptr);
  xcb_connection_t* c = bar_.connection().raw();
  const auto message = [&](xcb_atom_t type, std::uint32_t opcode) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = 4242;
    event.type = type;
    event.data.data32[1] = opcode;
    event.data.data32[2] = 77;
    return bar_.tray().handle_event(reinterpret_cast<const xcb_generic_event_t&>(event));
  };
  const xcb_atom_t opcode = test::intern_atom(c, "_NET_SYSTEM_TRAY_OPCODE");

  // Balloon messages ask for a frame although nothing is drawn for them.
  EXPECT_TRUE(message(opcode, test::kBeginMessage));
  EXPECT_TRUE(logs_.has(debug, "Begin message from 4242"));
  EXPECT_TRUE(message(opcode, test::kCancelMessage));
  EXPECT_TRUE(logs_.has(debug, "Cancel message from 4242"));
  EXPECT_FALSE(message(opcode, 3));
  EXPECT_TRUE(logs_.has(debug, "Unknown tray opcode: 3"));

  logs_.clear();
  EXPECT_FALSE(message(test::intern_atom(c, "WM_PROTOCOLS"), 0));
  EXPECT_TRUE(logs_.messages().empty());

  // Events of windows the tray does not know change nothing.
  xcb_unmap_notify_event_t unmap{};
  unmap.response_type = XCB_UNMAP_NOTIFY;
  unmap.window = 4242;
  EXPECT_FALSE(bar_.tray().handle_event(reinterpret_cast<const xcb_generic_event_t&>(unmap)));
  xcb_destroy_notify_event_t destroy{};
  destroy.response_type = XCB_DESTROY_NOTIFY;
  destroy.window = 4242;
  EXPECT_FALSE(bar_.tray().handle_event(reinterpret_cast<const xcb_generic_event_t&>(destroy)));
  EXPECT_TRUE(logs_.messages().empty());
}

TEST_F(TrayDockingTest, AFrameThatMovesNothingSendsNothing) {
  auto clients = dock_clients(3);
  ASSERT_TRUE(wait_icons(3));
  bar_.sync();
  bar_.pump();
  xcb_connection_t* c = bar_.connection().raw();

  // Frames with the block where it was: no request at all.
  unsigned before = next_sequence(c);
  for (int i = 0; i < 20; ++i) bar_.move_block(100);
  EXPECT_EQ(next_sequence(c), before + 1);

  // The block moves: one move per mapped icon, once.
  before = next_sequence(c);
  bar_.move_block(150);
  EXPECT_EQ(next_sequence(c), before + 1 + 3);
  before = next_sequence(c);
  bar_.move_block(150);
  EXPECT_EQ(next_sequence(c), before + 1);
  EXPECT_EQ(xs(clients), (std::vector<int>{154, 180, 206}));

  // An icon that goes away moves only the icons after it.
  bar_.sync();
  bar_.pump();
  std::vector<int> before_xs = xs(clients);
  const auto last = std::max_element(clients.begin(), clients.end(), [&](auto& a, auto& b) {
    return bar_.icon_position(a->window())->first < bar_.icon_position(b->window())->first;
  });
  (*last)->destroy();
  clients.erase(last);
  ASSERT_TRUE(wait_icons(2));
  EXPECT_EQ(xs(clients), (std::vector<int>{154, 180}));
  before = next_sequence(c);
  bar_.move_block(150);
  EXPECT_EQ(next_sequence(c), before + 1);
}

TEST_F(TrayDockingTest, StatusIconsShareTheBlock) {
  Tray& tray = bar_.tray();
  // Items alone make a block, as wide as for as many docked icons.
  tray.set_status_icon_count(2);
  EXPECT_EQ(bar_.block_width(), 52.0);
  EXPECT_EQ(bar_.block_spaces(), 6u);
  const TrayBlock block{100.0, 0.0, 52.0, 32.0};
  EXPECT_EQ(tray.status_icon_slot(block, 0), (IconSlot{104.0, 7.0, 18.0}));
  EXPECT_EQ(tray.status_icon_slot(block, 1), (IconSlot{130.0, 7.0, 18.0}));

  // With a docked icon, the items follow it.
  auto clients = dock_clients(1);
  ASSERT_TRUE(wait_icons(1));
  EXPECT_EQ(bar_.block_width(), 78.0);
  EXPECT_EQ(bar_.block_spaces(), 9u);
  EXPECT_EQ(tray.status_icon_slot(block, 0), (IconSlot{130.0, 7.0, 18.0}));
  EXPECT_EQ(xs(clients), std::vector<int>{104});

  // An unmapped docked icon leaves no hole before them.
  clients[0]->unmap();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 52.0; }));
  EXPECT_EQ(tray.status_icon_slot(block, 0), (IconSlot{104.0, 7.0, 18.0}));

  tray.set_status_icon_count(0);
  EXPECT_EQ(bar_.block_width(), 0.0);
}

}  // namespace
}  // namespace vindle::modules::tray
