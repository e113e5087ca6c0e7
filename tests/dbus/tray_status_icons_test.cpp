// The tray's StatusNotifierItem icons as the daemon drives them: real items on a private bus,
// the XEmbed side on a private X server, frames drawn into an image, clicks by the drawn slot.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/tray/tray.hpp"
#include "support/scoped_env.hpp"
#include "support/session_bus.hpp"
#include "support/sni_client.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_bar.hpp"
#include "support/tray_clients.hpp"
#include "support/tray_probe.hpp"
#include "support/wait.hpp"
#include "support/x_server.hpp"
#include "unit/render/pixels.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray {
namespace {

using namespace std::chrono_literals;
using render::testing::Canvas;
using test::SniClient;

// What the Gio item's pixmaps are filled with (ARGB ff204080), and the theme icons' colours.
constexpr std::uint32_t kPixmapColour = 0x204080;
constexpr std::uint32_t kYellow = 0xffff00;
constexpr std::uint32_t kBackground = 0x000000;
constexpr std::uint32_t kPlaceholderGrey = 0x4c4c4c;  // 0.3 of full

// One frame of the first bar: the status icons drawn over a black bar.
struct Frame {
  Frame() : canvas(600, 32) {
    cairo_set_source_rgb(canvas.cr.get(), 0, 0, 0);
    cairo_paint(canvas.cr.get());
  }
  // 0xRRGGBB at (x, y).
  std::uint32_t colour(double x, double y) const {
    return canvas.pixel(static_cast<int>(x), static_cast<int>(y)) & 0xffffff;
  }
  // The colour in the middle of a drawn icon's slot.
  std::uint32_t centre(const DrawnStatusIcon& icon) const {
    return colour(icon.slot.x + icon.slot.size / 2, icon.slot.y + icon.slot.size / 2);
  }
  // How many pixels of the columns [x0, x1) are not the bar's black.
  int drawn_in(int x0, int x1) const {
    int count = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = x0; x < x1; ++x) count += colour(x, y) != 0;
    }
    return count;
  }

  Canvas canvas;
  std::vector<DrawnStatusIcon> icons;
};

class TrayStatusIconsTest : public ::testing::Test {
 protected:
  TrayStatusIconsTest() {
    // A second icon root beside the shipped one, for an icon file that does not load.
    home_.write(".local/share/icons/hicolor/scalable/apps/vindle-test-broken.svg", "not XML\n");
  }

  Tray& tray() { return bar_.tray(); }

  // Takes X events and item events the way the main loop does, until `condition` holds.
  // `redrawn` is set when the tray asked for a frame meanwhile.
  bool pump_until(const std::function<bool()>& condition, bool* redrawn = nullptr) {
    return test::wait_until(
        [&] {
          bar_.pump();
          if (const int fd = tray().status_notifier_fd(); fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1 && tray().handle_status_notifier_events() && redrawn) {
              *redrawn = true;
            }
          }
          // The tick: answers and change signals wait for it.
          if (tray().refresh_status_notifier(false) && redrawn) *redrawn = true;
          return condition();
        },
        15s);
  }

  std::size_t count_items(const std::string& id) {
    const auto& items = test::TrayProbe::status_items(tray());
    return static_cast<std::size_t>(std::count_if(
        items.begin(), items.end(), [&](const sni::SniItem& item) { return item.id() == id; }));
  }

  // Starts a Gio item and waits until the tray holds `count` items of that id.
  std::unique_ptr<SniClient> add_item(std::vector<std::string> args, const std::string& id,
                                      std::size_t count = 1) {
    args.insert(args.end(), {"--id", id});
    auto client = std::make_unique<SniClient>(args, bus_.address());
    EXPECT_TRUE(client->wait_for_line("ready")) << "the item did not register";
    EXPECT_TRUE(pump_until([&] { return count_items(id) == count; })) << "no item " << id;
    return client;
  }

  // Draws the status icons the way frame drawing does: into the tray block as the layout would
  // place it now, once the icons that frame asks for are ready.
  Frame draw() {
    TrayBlock block = bar_.block();
    block.width = bar_.block_width();
    Frame asked;
    tray().draw_status_icons(asked.canvas.cr.get(), block);
    EXPECT_TRUE(test::TrayProbe::settle_icons(tray()));
    Frame frame;
    frame.icons = tray().draw_status_icons(frame.canvas.cr.get(), block);
    return frame;
  }

  std::size_t logged(const std::string& message) const {
    const auto messages = log_.messages();
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
  }

  log::Capture log_;
  test::SessionBus bus_;
  test::ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  test::TempDir home_;
  test::ScopedEnv home_env_{"HOME", home_.str()};
  // The shipped theme: "vindle-test-user" is a yellow square.
  test::ScopedEnv data_env_{"XDG_DATA_HOME", std::string(VINDLE_TEST_DATA_DIR) + "/icons/user"};
  test::XvfbServer server_;
  test::TrayBar bar_{server_.display()};
};

// The tray block starts at x 100 of a 32-pixel bar; icons of 18 pixels, 8 apart, after a left
// padding of 4: slots at x 104, 130, 156..., y 7.
TEST_F(TrayStatusIconsTest, DrawsPixmapsAndThemeIconsIntoTheirSlots) {
  tray().start_status_notifier();
  auto pixmap = add_item({"--register", "name", "--pixmaps", "16,32"}, "pixmap");
  auto themed = add_item({"--register", "name", "--icon", "vindle-test-user"}, "themed");
  auto missing = add_item({"--register", "path", "--icon", "vindle-test-nowhere"}, "missing");
  auto broken = add_item({"--register", "path", "--icon", "vindle-test-broken"}, "broken");

  const Frame frame = draw();
  ASSERT_EQ(frame.icons.size(), 4u);
  const auto& items = test::TrayProbe::status_items(tray());
  const std::vector<IconSlot> slots = {{104, 7, 18}, {130, 7, 18}, {156, 7, 18}, {182, 7, 18}};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(frame.icons[i].slot, slots[i]) << i;
    EXPECT_EQ(frame.icons[i].key, items[i].key()) << i;
  }
  // The 32-pixel pixmap is scaled down to fill its 18-pixel slot, no further.
  EXPECT_EQ(frame.centre(frame.icons[0]), kPixmapColour);
  EXPECT_EQ(frame.colour(104, 7), kPixmapColour);
  EXPECT_EQ(frame.colour(121, 24), kPixmapColour);
  EXPECT_EQ(frame.colour(103, 16), kBackground);
  EXPECT_EQ(frame.colour(122, 16), kBackground);
  EXPECT_EQ(frame.colour(113, 6), kBackground);
  EXPECT_EQ(frame.colour(113, 25), kBackground);
  // The theme's SVG, fitted to the slot.
  EXPECT_EQ(frame.centre(frame.icons[1]), kYellow);
  EXPECT_EQ(frame.colour(130, 7), kYellow);
  EXPECT_EQ(frame.colour(129, 16), kBackground);
  // A name no theme has and a file that does not load: the disc with the name's letter.
  EXPECT_EQ(frame.colour(159, 16), kPlaceholderGrey);
  EXPECT_EQ(frame.colour(185, 16), kPlaceholderGrey);
  // Nothing after the last slot: the next block's pixels stay.
  EXPECT_EQ(frame.drawn_in(200, 600), 0);
  EXPECT_EQ(frame.drawn_in(0, 104), 0);

  // More frames find everything prepared: no search, no load, no line again.
  for (int i = 0; i < 3; ++i) {
    const Frame again = draw();
    EXPECT_EQ(again.icons, frame.icons);
    EXPECT_EQ(again.centre(again.icons[1]), kYellow);
  }
  EXPECT_EQ(logged("Icon 'vindle-test-nowhere' not found in themes"), 1u);
  const auto messages = log_.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.starts_with("Failed to load icon 'vindle-test-broken': ");
                          }),
            1);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Loaded SVG icon: "); }),
            1);
}

TEST_F(TrayStatusIconsTest, TheBlockMakesRoomForBothKindsOfIcons) {
  EXPECT_EQ(bar_.block_width(), 0.0);
  tray().start_status_notifier();
  EXPECT_EQ(bar_.block_width(), 0.0);

  auto first = add_item({"--register", "name"}, "first");
  EXPECT_EQ(bar_.block_width(), 26.0);  // 18 + 4 + 4
  EXPECT_EQ(bar_.block_spaces(), 3u);
  auto second = add_item({"--register", "name"}, "second");
  EXPECT_EQ(bar_.block_width(), 52.0);  // 2 * 18 + 8 + 4 + 4
  EXPECT_EQ(bar_.block_spaces(), 6u);

  // An XEmbed icon docks: it takes the first slot, the item icons move one slot on.
  test::DockClient docked(server_.display());
  docked.request_dock();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 78.0; }));
  EXPECT_EQ(bar_.block_spaces(), 9u);
  EXPECT_EQ(bar_.icon_position(docked.window()), (std::pair<std::int16_t, std::int16_t>{104, 7}));
  Frame frame = draw();
  ASSERT_EQ(frame.icons.size(), 2u);
  EXPECT_EQ(frame.icons[0].slot, (IconSlot{130, 7, 18}));
  EXPECT_EQ(frame.icons[1].slot, (IconSlot{156, 7, 18}));
  EXPECT_EQ(frame.drawn_in(0, 130), 0);  // the XEmbed icon is a window of its own

  // An item goes: its room goes with it; the XEmbed icon keeps its slot.
  first.reset();
  ASSERT_TRUE(pump_until([&] { return test::TrayProbe::status_items(tray()).size() == 1; }));
  EXPECT_EQ(bar_.block_width(), 52.0);
  frame = draw();
  ASSERT_EQ(frame.icons.size(), 1u);
  EXPECT_EQ(frame.icons[0].slot, (IconSlot{130, 7, 18}));

  // The XEmbed icon hides its window: it leaves no hole before the item icon, which takes the
  // first slot, and it stays docked.
  docked.unmap();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));
  frame = draw();
  ASSERT_EQ(frame.icons.size(), 1u);
  EXPECT_EQ(frame.icons[0].slot, (IconSlot{104, 7, 18}));

  // Shown again, it takes the first slot back; then it goes for good.
  docked.map();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 52.0; }));
  EXPECT_EQ(draw().icons.at(0).slot, (IconSlot{130, 7, 18}));
  docked.destroy();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));
  EXPECT_EQ(draw().icons.at(0).slot, (IconSlot{104, 7, 18}));

  second.reset();
  ASSERT_TRUE(pump_until([&] { return test::TrayProbe::status_items(tray()).empty(); }));
  EXPECT_EQ(bar_.block_width(), 0.0);
  EXPECT_EQ(bar_.block_spaces(), 0u);
  EXPECT_TRUE(draw().icons.empty());
}

// Two items with the same Id: a press goes to the one drawn where it landed.
TEST_F(TrayStatusIconsTest, APressReachesTheItemDrawnInItsSlot) {
  tray().start_status_notifier();
  auto first = add_item({"--register", "path"}, "twin");
  auto second = add_item({"--register", "path"}, "twin", 2);
  const Frame frame = draw();
  ASSERT_EQ(frame.icons.size(), 2u);

  struct Case {
    std::uint8_t button;
    std::string call;  // what the item hears
    std::string line;  // the log line, once per press
  };
  const std::vector<Case> cases = {
      {1, "call Activate 140 20", "Activating SNI item 'twin'"},
      {2, "call SecondaryActivate 140 20", "Secondary activating SNI item 'twin'"},
      {3, "call ContextMenu 140 20", "Context menu for SNI item 'twin'"},
      {4, "call Scroll -1 vertical", "Scroll up on SNI item 'twin'"},
      {5, "call Scroll 1 vertical", "Scroll down on SNI item 'twin'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.button));
    log_.clear();
    // A press at (140, 20) of the bar: inside the second slot.
    const auto hit = std::find_if(frame.icons.begin(), frame.icons.end(), [](const auto& icon) {
      return 140 >= icon.slot.x && 140 < icon.slot.x + icon.slot.size;
    });
    ASSERT_NE(hit, frame.icons.end());
    tray().click_status_icon(hit->key, c.button, 140, 20);
    ASSERT_TRUE(second->wait_for_line(c.call));
    ASSERT_TRUE(second->sync());
    EXPECT_EQ(second->count(c.call), 1u);
    EXPECT_EQ(logged(c.line), 1u);
  }
  ASSERT_TRUE(first->sync());
  EXPECT_EQ(first->count("call "), 0u);
  // The first slot's item hears its own presses.
  tray().click_status_icon(frame.icons[0].key, 1, 110, 20);
  ASSERT_TRUE(first->wait_for_line("call Activate 110 20"));
  ASSERT_TRUE(first->sync());
  EXPECT_EQ(first->count("call Activate 110 20"), 1u);
  // An item that went away meanwhile: nothing.
  second.reset();
  ASSERT_TRUE(pump_until([&] { return test::TrayProbe::status_items(tray()).size() == 1; }));
  log_.clear();
  tray().click_status_icon(frame.icons[1].key, 1, 140, 20);
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(TrayStatusIconsTest, AnItemThatLeavesFreesItsSlot) {
  tray().start_status_notifier();
  auto leaving = add_item({"--register", "name", "--icon", "vindle-test-user"}, "leaving");
  auto staying = add_item({"--register", "name"}, "staying");
  Frame frame = draw();
  ASSERT_EQ(frame.icons.size(), 2u);
  EXPECT_EQ(frame.centre(frame.icons[0]), kYellow);
  EXPECT_EQ(frame.centre(frame.icons[1]), kPixmapColour);

  bool redrawn = false;
  leaving.reset();
  ASSERT_TRUE(
      pump_until([&] { return test::TrayProbe::status_items(tray()).size() == 1; }, &redrawn));
  EXPECT_TRUE(redrawn);
  frame = draw();
  ASSERT_EQ(frame.icons.size(), 1u);
  EXPECT_EQ(frame.icons[0].key, test::TrayProbe::status_items(tray()).front().key());
  EXPECT_EQ(frame.icons[0].slot, (IconSlot{104, 7, 18}));
  EXPECT_EQ(frame.colour(113, 16), kPixmapColour);
  EXPECT_EQ(frame.colour(139, 16), kBackground);
  EXPECT_EQ(bar_.block_width(), 26.0);
}

TEST_F(TrayStatusIconsTest, AnApplicationThatRestartsHasOneIcon) {
  tray().start_status_notifier();
  for (const char* how : {"name", "path"}) {
    SCOPED_TRACE(how);
    auto app = add_item({"--register", how}, "restarts");
    const std::string old_key = test::TrayProbe::status_items(tray()).front().key();
    ASSERT_EQ(draw().icons.size(), 1u);
    app.reset();
    ASSERT_TRUE(pump_until([&] { return test::TrayProbe::status_items(tray()).empty(); }));
    EXPECT_EQ(bar_.block_width(), 0.0);
    app = add_item({"--register", how}, "restarts");
    ASSERT_EQ(test::TrayProbe::status_items(tray()).size(), 1u);
    const Frame frame = draw();
    ASSERT_EQ(frame.icons.size(), 1u);
    EXPECT_NE(frame.icons[0].key, old_key);
    EXPECT_EQ(frame.centre(frame.icons[0]), kPixmapColour);
    EXPECT_EQ(bar_.block_width(), 26.0);
    app.reset();
    ASSERT_TRUE(pump_until([&] { return test::TrayProbe::status_items(tray()).empty(); }));
  }
}

TEST_F(TrayStatusIconsTest, AnIconThatChangesIsDrawnAgain) {
  tray().start_status_notifier();
  auto client = add_item({"--register", "name", "--icon", "vindle-test-user"}, "changing");
  Frame frame = draw();
  ASSERT_EQ(frame.icons.size(), 1u);
  EXPECT_EQ(frame.centre(frame.icons[0]), kYellow);

  // From a theme icon to its pixmap, and to the placeholder of a name no theme has.
  struct Case {
    std::string command;
    std::uint32_t centre;  // a pixel left of the placeholder's letter, else the slot's centre
    double x;
  };
  const std::vector<Case> cases = {
      {"icon ", kPixmapColour, 113},
      {"icon vindle-test-nowhere", kPlaceholderGrey, 107},
      {"icon vindle-test-user", kYellow, 113},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    client->send(c.command);
    // The ticks ask for a frame once the new icon is ready to be drawn (nothing else takes it).
    bool redrawn = false;
    EXPECT_TRUE(pump_until([&] { return redrawn; }, &redrawn));
    EXPECT_TRUE(pump_until([&] { return draw().colour(c.x, 16) == c.centre; }));
  }
}

TEST_F(TrayStatusIconsTest, TheBusDyingTakesTheIconsAndTheirRoom) {
  tray().start_status_notifier();
  auto client = add_item({"--register", "name"}, "doomed");
  ASSERT_EQ(bar_.block_width(), 26.0);
  bool redrawn = false;
  bus_.kill();
  ASSERT_TRUE(pump_until([&] { return test::TrayProbe::status_items(tray()).empty(); }, &redrawn));
  EXPECT_TRUE(redrawn);
  EXPECT_EQ(bar_.block_width(), 0.0);
  EXPECT_TRUE(draw().icons.empty());
  EXPECT_FALSE(tray().refresh_status_notifier(true));
  // Nothing more comes: the main loop is not woken for ever by a dead bus.
  if (const int fd = tray().status_notifier_fd(); fd >= 0) {
    EXPECT_FALSE(tray().handle_status_notifier_events());
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0);
  }
}

TEST_F(TrayStatusIconsTest, WithoutASessionBusThereAreNoIcons) {
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  tray().start_status_notifier();
  EXPECT_TRUE(log_.has(spdlog::level::warn,
                       "Failed to connect to session D-Bus: DBUS_SESSION_BUS_ADDRESS is not set"));
  EXPECT_EQ(tray().status_notifier_fd(), -1);
  EXPECT_FALSE(tray().handle_status_notifier_events());
  EXPECT_FALSE(tray().refresh_status_notifier(true));
  EXPECT_EQ(bar_.block_width(), 0.0);
  EXPECT_TRUE(draw().icons.empty());
  // Started once: a second call neither connects nor logs.
  log_.clear();
  tray().start_status_notifier();
  EXPECT_TRUE(log_.messages().empty());
}

}  // namespace
}  // namespace vindle::modules::tray
