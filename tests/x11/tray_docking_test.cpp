// The XEmbed tray against light clients that speak the dock protocol themselves: the selection
// and its announcement, docking, slots and block width, refused requests, and the X requests a
// frame costs.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "modules/tray/tray.hpp"
#include "support/tray_bar.hpp"
#include "support/tray_clients.hpp"
#include "support/tray_probe.hpp"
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
using test::TrayProbe;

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
    return bar_.pump_until([&] { return TrayProbe::icon_count(bar_.tray()) == count; });
  }
  // Waits until the server shows every client's window (TrayBar::wait_shown).
  bool wait_shown(const std::vector<std::unique_ptr<DockClient>>& clients) {
    return std::all_of(clients.begin(), clients.end(),
                       [&](const auto& client) { return bar_.wait_shown(client->window()); });
  }

  log::Capture logs_;
  test::XvfbServer server_;
  TrayBar bar_{server_.display()};
};

TEST_F(TrayDockingTest, TakesTheSelectionAndAnnouncesIt) {
  const Tray& tray = bar_.tray();
  ASSERT_TRUE(TrayProbe::has_xembed(tray));
  bar_.sync();
  xcb_connection_t* probe = bar_.probe();
  EXPECT_EQ(test::tray_selection_owner(probe), TrayProbe::selection_window(tray));
  EXPECT_TRUE(TrayProbe::owns_selection(tray));
  EXPECT_EQ(TrayProbe::embedder(tray), bar_.window());

  const auto orientation =
      test::read_property(probe, TrayProbe::selection_window(tray), "_NET_SYSTEM_TRAY_ORIENTATION");
  ASSERT_TRUE(orientation);
  EXPECT_EQ(orientation->type, XCB_ATOM_CARDINAL);
  EXPECT_EQ(orientation->items32(), std::vector<std::uint32_t>{0});
  const auto visual =
      test::read_property(probe, TrayProbe::selection_window(tray), "_NET_SYSTEM_TRAY_VISUAL");
  ASSERT_TRUE(visual);
  EXPECT_EQ(visual->type, XCB_ATOM_VISUALID);
  const auto root_visual = bar_.connection().screen().root_visual;
  EXPECT_EQ(visual->items32(), std::vector<std::uint32_t>{root_visual});

  const auto state = test::window_state(probe, TrayProbe::selection_window(tray));
  EXPECT_EQ(state.width, 1);
  EXPECT_EQ(state.x, -1);

  EXPECT_TRUE(logs_.has(info, fmt::format("Tray visual: {} (root visual)", root_visual)));
  EXPECT_TRUE(logs_.has(
      debug, fmt::format("Created tray selection window: {}", TrayProbe::selection_window(tray))));
  EXPECT_TRUE(logs_.has(info, fmt::format("Set _NET_SYSTEM_TRAY_VISUAL to {}", root_visual)));
  EXPECT_TRUE(logs_.has(info, "Acquired system tray selection, broadcasting MANAGER"));
  EXPECT_TRUE(logs_.has(info, "System tray initialized"));
  // Nothing docked: the tray takes no room.
  EXPECT_EQ(bar_.block_width(), 0.0);
}

TEST(TrayAnnouncement, ClientsWaitingForATrayHearTheManagerMessage) {
  // A client listening on the root window before the tray starts, as tray applications do.
  test::XvfbServer server;
  test::ManagerListener listener(server.display());

  TrayBar bar(server.display());
  const Tray& tray = bar.tray();
  ASSERT_TRUE(TrayProbe::has_xembed(tray));
  const auto announcement = listener.next();
  ASSERT_TRUE(announcement);
  EXPECT_EQ(announcement->format, 32);
  EXPECT_EQ(announcement->window, bar.connection().root());
  const xcb_atom_t selection = test::intern_atom(bar.probe(), "_NET_SYSTEM_TRAY_S0");
  const std::vector<std::uint32_t> data(announcement->data.data32, announcement->data.data32 + 5);
  EXPECT_EQ(data,
            (std::vector<std::uint32_t>{0, selection, TrayProbe::selection_window(tray), 0, 0}));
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
  EXPECT_EQ(TrayProbe::icon_count(bar_.tray()), 2u);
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
  ASSERT_TRUE(wait_shown(clients));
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
  ASSERT_TRUE(bar.pump_until([&] { return TrayProbe::icon_count(bar.tray()) == 2; }));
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
  EXPECT_EQ(TrayProbe::icon_count(bar_.tray()), 1u);
  // Reparenting a mapped window unmaps and maps it again: its slot comes back with the MapNotify.
  EXPECT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));
  EXPECT_EQ(TrayProbe::icon_count(bar_.tray()), 1u);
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
  const Tray& tray = bar_.tray();
  ASSERT_TRUE(TrayProbe::has_xembed(tray));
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
      {"the selection window", TrayProbe::selection_window(tray), kOurs},
      {"the root window", bar_.connection().root(), kOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    client.send_opcode(test::kRequestDock, c.window);
    const auto expected = fmt::format(fmt::runtime(c.warning), c.window);
    ASSERT_TRUE(bar_.pump_until([&] { return logs_.has(warn, expected); }));
    EXPECT_TRUE(logs_.has(info, fmt::format("Dock request from window {}", c.window)));
    EXPECT_EQ(TrayProbe::icon_count(bar_.tray()), 0u);
    EXPECT_EQ(bar_.block_width(), 0.0);
  }
  const auto bar_after = test::window_state(bar_.probe(), bar_.window());
  EXPECT_EQ(bar_after.width, bar_before.width);
  EXPECT_EQ(bar_after.x, bar_before.x);
  EXPECT_EQ(test::parent_window(bar_.probe(), bar_.window()), bar_.connection().root());
}

TEST_F(TrayDockingTest, OpcodeMessagesAndOtherClientMessages) {
  const Tray& tray = bar_.tray();
  ASSERT_TRUE(TrayProbe::has_xembed(tray));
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

TEST_F(TrayDockingTest, IconsSitCentredInTheirSlotsAtTheirOwnSize) {
  auto clients = dock_clients(2);
  ASSERT_TRUE(wait_icons(2));
  test::DockClient& client = *clients[0];
  // Docked at the slot's size, the icon fills its slot.
  const auto slot = bar_.icon_position(client.window());
  ASSERT_TRUE(slot);
  const auto other = bar_.icon_position(clients[1]->window());

  struct Case {
    const char* what;
    std::function<void()> act;
    int dx, dy, width, height;  // where the icon ends, from the slot's corner
  };
  const Case cases[] = {
      {"smaller than the slot: centred at its own size", [&] { client.resize(10, 13); }, 4, 2, 10,
       13},
      {"moved away by its client: back in the centre", [&] { client.move(0, 0); }, 4, 2, 10, 13},
      {"wider than the slot: as wide as the slot", [&] { client.resize(30, 12); }, 0, 3, 18, 12},
      {"as large as the slot again: filling it", [&] { client.resize(18, 18); }, 0, 0, 18, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    test::WindowState state;
    EXPECT_TRUE(bar_.pump_until([&] {
      state = test::window_state(bar_.probe(), client.window());
      return state.x == slot->first + c.dx && state.y == slot->second + c.dy &&
             state.width == c.width && state.height == c.height;
    })) << state.width
        << "x" << state.height << "+" << state.x << "+" << state.y;
    EXPECT_EQ(bar_.icon_position(clients[1]->window()), other);
  }
  EXPECT_EQ(bar_.block_width(), 52.0);
}

TEST_F(TrayDockingTest, AClientThatKeepsResizingGetsOneMoveEachTime) {
  auto clients = dock_clients(1);
  ASSERT_TRUE(wait_icons(1));
  const xcb_window_t window = clients[0]->window();
  bar_.sync();
  bar_.pump();
  xcb_connection_t* c = bar_.connection().raw();

  const unsigned before = next_sequence(c);
  constexpr int kSizes = 15;
  for (std::uint16_t size = 2; size < 2 + kSizes; ++size) {
    clients[0]->resize(size, size);
    const int offset = (18 - size) / 2;
    ASSERT_TRUE(bar_.pump_until([&] {
      const auto state = test::window_state(bar_.probe(), window);
      return state.width == size && state.x == 104 + offset && state.y == 7 + offset;
    })) << size;
  }
  // Every event of the tray's own moves is in: none of them makes it send anything more.
  bar_.sync();
  bar_.pump();
  // One move per resize; besides them only the two readings and the sync.
  EXPECT_EQ(next_sequence(c) - before, kSizes + 2u);
}

TEST_F(TrayDockingTest, AClientThatFightsItsSlotIsClippedToItAfterAFewRounds) {
  auto neighbour = dock_clients(1);
  ASSERT_TRUE(wait_icons(1));

  struct Case {
    const char* what;
    DockClient::Fight how;
    int x, y, width, height;  // where the fighter ends in its clip window
  };
  const Case cases[] = {
      // Docked at 18x18, it grows by 12 each time the bar resizes it: shown by its middle.
      {"grows whenever it is resized", DockClient::Fight::Grow, -6, -6, 30, 30},
      {"moves away whenever it is moved", DockClient::Fight::Move, 0, 0, 18, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DockClient fighter(server_.display());
    fighter.request_dock();
    // The exchange goes on until the bar gives up: the fighter then sits in a window of the
    // bar's own, as large as its slot.
    std::size_t answered = 0;
    xcb_window_t clip = XCB_NONE;
    ASSERT_TRUE(bar_.pump_until([&] {
      answered += fighter.fight(c.how);
      const auto parent = test::parent_window(bar_.probe(), fighter.window());
      if (parent && *parent != bar_.window() && *parent != bar_.connection().root()) {
        clip = *parent;
      }
      return clip != XCB_NONE;
    }));
    EXPECT_GE(answered, 2u);
    EXPECT_LE(answered, 5u);
    EXPECT_TRUE(logs_.has(warn, fmt::format("Tray icon {} keeps resizing or moving itself out "
                                            "of its slot: clipped to it",
                                            fighter.window())));
    // From then on the bar does nothing more to it.
    std::size_t after = 0;
    for (int i = 0; i < 10; ++i) {
      bar_.sync();
      bar_.pump();
      after += fighter.fight(c.how);
    }
    EXPECT_EQ(after, 0u);

    // The clip window fills a slot beside the neighbour's, the fighter centred in it.
    EXPECT_EQ(test::parent_window(bar_.probe(), clip), bar_.window());
    const auto slot = test::window_state(bar_.probe(), clip);
    const auto neighbour_at = bar_.icon_position(neighbour[0]->window());
    ASSERT_TRUE(neighbour_at);
    EXPECT_EQ(std::set({slot.x, neighbour_at->first}), std::set<std::int16_t>({104, 130}));
    EXPECT_EQ(std::tuple(slot.y, slot.width, slot.height), std::tuple(7, 18, 18));
    EXPECT_EQ(slot.map_state, XCB_MAP_STATE_VIEWABLE);
    const auto inside = test::window_state(bar_.probe(), fighter.window());
    EXPECT_EQ(std::tuple(inside.x, inside.y, inside.width, inside.height),
              std::tuple(c.x, c.y, c.width, c.height));
    EXPECT_EQ(bar_.block_width(), 52.0);

    // The clip window follows the block, and hides with the tray.
    bar_.move_block(200);
    bar_.sync();
    EXPECT_EQ(test::window_state(bar_.probe(), clip).x, slot.x + 100);
    bar_.move_block(100);
    bar_.tray().configure(config::TrayConfig{}, false);
    bar_.sync();
    EXPECT_EQ(test::window_state(bar_.probe(), clip).map_state, XCB_MAP_STATE_UNMAPPED);
    bar_.tray().configure(config::TrayConfig{}, true);
    bar_.sync();
    EXPECT_EQ(test::window_state(bar_.probe(), clip).map_state, XCB_MAP_STATE_VIEWABLE);

    // When the fighter goes, its clip window goes with it.
    fighter.destroy();
    ASSERT_TRUE(wait_icons(1));
    bar_.sync();
    EXPECT_EQ(test::child_windows(bar_.probe(), bar_.window()).size(), 1u);
  }
}

TEST_F(TrayDockingTest, AClippedIconGoesBackToTheRootWindowAtTheEnd) {
  DockClient fighter(server_.display());
  fighter.request_dock();
  ASSERT_TRUE(bar_.pump_until([&] {
    fighter.fight(DockClient::Fight::Grow);
    return test::parent_window(bar_.probe(), fighter.window()) != bar_.window() &&
           TrayProbe::icon_count(bar_.tray()) == 1;
  }));
  bar_.tray().release();
  bar_.sync();
  EXPECT_EQ(test::parent_window(bar_.probe(), fighter.window()), bar_.connection().root());
  EXPECT_TRUE(test::child_windows(bar_.probe(), bar_.window()).empty());
}

TEST_F(TrayDockingTest, ANewRecordPutsTheIconsWhereAFreshTrayWould) {
  auto clients = dock_clients(3);
  ASSERT_TRUE(wait_icons(3));
  ASSERT_TRUE(wait_shown(clients));
  clients[0]->resize(10, 10);
  clients[2]->unmap();  // its client hides it: no slot, before or after
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 52.0; }));

  config::TrayConfig record;
  record.icon_size = 24;
  record.spacing = 2.0;
  record.padding.left = 100.0;
  record.padding.right = 6.0;
  bar_.tray().configure(record, true);
  EXPECT_EQ(bar_.block_width(), 2 * 24 + 2 + 100 + 6);
  // The next frame puts the block where it was: the slots start after the new padding, 26
  // apart, 4 from the top of the 32-pixel bar, and every icon has the size a dock gives.
  bar_.move_block(100.0);
  const auto geometries = [&](std::size_t count) {
    std::vector<std::tuple<int, int, int, int>> out;
    for (std::size_t i = 0; i < count; ++i) {
      const auto state = test::window_state(bar_.probe(), clients[i]->window());
      out.emplace_back(state.x, state.y, state.width, state.height);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using G = std::vector<std::tuple<int, int, int, int>>;
  EXPECT_TRUE(bar_.pump_until([&] {
    return geometries(2) == G{{200, 4, 24, 24}, {226, 4, 24, 24}};
  }));

  // The hidden one had the new size too: shown again, it takes the third slot.
  clients[2]->map();
  EXPECT_TRUE(bar_.pump_until([&] {
    return geometries(3) == G{{200, 4, 24, 24}, {226, 4, 24, 24}, {252, 4, 24, 24}};
  }));
  EXPECT_EQ(bar_.block_width(), 3 * 24 + 2 * 2 + 100 + 6);
}

TEST_F(TrayDockingTest, AHiddenTrayUnmapsItsIconsAndKeepsThem) {
  const auto unmapped = [&](const test::DockClient& client) {
    return test::window_state(bar_.probe(), client.window()).map_state == XCB_MAP_STATE_UNMAPPED;
  };
  auto clients = dock_clients(2);
  ASSERT_TRUE(wait_icons(2));
  ASSERT_TRUE(wait_shown(clients));
  clients[1]->unmap();  // its client hides it
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));

  logs_.clear();
  bar_.tray().configure(config::TrayConfig{}, false);
  ASSERT_TRUE(bar_.pump_until([&] { return unmapped(*clients[0]); }));
  bar_.sync();
  bar_.pump();
  // The tray's own unmap is not its client's: the icon still counts as shown, and stays docked.
  EXPECT_EQ(bar_.block_width(), 26.0);
  EXPECT_FALSE(logs_.contains("unmapped"));
  EXPECT_EQ(TrayProbe::icon_count(bar_.tray()), 2u);
  for (const auto& client : clients) {
    EXPECT_EQ(test::parent_window(bar_.probe(), client->window()), bar_.window());
  }
  EXPECT_TRUE(TrayProbe::owns_selection(bar_.tray()));

  // Hidden, a new icon docks without being shown, and one its client shows again stays unmapped.
  auto late = dock_clients(1);
  clients[1]->map();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 78.0; }));
  bar_.sync();
  bar_.pump();
  EXPECT_EQ(TrayProbe::icon_count(bar_.tray()), 3u);
  clients.push_back(std::move(late[0]));
  for (const auto& client : clients) EXPECT_TRUE(unmapped(*client));

  // Shown again: every icon its client shows is back, each in a slot of its own.
  bar_.tray().configure(config::TrayConfig{}, true);
  EXPECT_TRUE(bar_.pump_until([&] {
    return xs(clients) == std::vector<int>{104, 130, 156} &&
           std::none_of(clients.begin(), clients.end(),
                        [&](const auto& client) { return unmapped(*client); });
  }));
}

}  // namespace
}  // namespace vindle::modules::tray
