// The StatusNotifierItem side of the tray as the daemon drives it, against real clients on a
// private bus: a small Gio item script and the Ayatana AppIndicator library. Events are taken the
// way the main loop does: when the tray's descriptor is readable, and answers on each tick.

#include "modules/tray/sni/status_notifier_tray.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "modules/tray/sni/bus_connection.hpp"
#include "modules/tray/sni/host.hpp"
#include "modules/tray/sni/item_client.hpp"
#include "modules/tray/sni/watcher_interface.hpp"
#include "support/bus_client.hpp"
#include "support/scoped_env.hpp"
#include "support/session_bus.hpp"
#include "support/sni_client.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_probe.hpp"
#include "support/wait.hpp"
#include "support/x_server.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray::sni {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SniClient;

// Waits the way the main loop does: poll the descriptor for at most `timeout`, take its events
// when it is readable, then what a tick takes (without reading every item again).
bool pump(StatusNotifierTray& tray, std::chrono::milliseconds timeout) {
  bool changed = false;
  if (tray.fd() >= 0) {
    pollfd p{tray.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) changed = tray.handle_events();
  }
  return tray.refresh(false) || changed;
}

class TrayTest : public ::testing::Test {
 protected:
  test::SessionBus bus;
  test::ScopedEnv env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  log::Capture log;
  StatusNotifierTray tray;

  // Takes events until `condition` holds; false after 10 seconds.
  // Up to 30 s: a real application on a loaded machine takes seconds to answer its first read.
  bool pump_until(const std::function<bool()>& condition) {
    return test::wait_until(
        [&] {
          pump(tray, 20ms);
          return condition();
        },
        30s);
  }

  const SniItem* with_id(const std::string& id) const {
    for (const auto& item : tray.items()) {
      if (item.id() == id) return &item;
    }
    return nullptr;
  }

  // Starts a Gio item and waits until the tray shows it under `id`.
  std::unique_ptr<SniClient> add_item(std::vector<std::string> args, const std::string& id) {
    args.insert(args.end(), {"--id", id});
    auto client = std::make_unique<SniClient>(args, bus.address());
    EXPECT_TRUE(client->wait_for_line("ready")) << "the item did not register";
    EXPECT_TRUE(pump_until([&] { return with_id(id) != nullptr; })) << "no item " << id;
    return client;
  }
};

TEST_F(TrayTest, StartsTheWatcherAndTheHost) {
  test::BusClient client(bus.address());
  client.listen(kWatcherInterface);
  tray.start();
  ASSERT_TRUE(test::TrayProbe::has_host(tray));
  EXPECT_GE(tray.fd(), 0);
  const auto messages = log.messages();
  const std::vector<std::string> expected = {
      "Initializing D-Bus connection for SNI...", "Connected to D-Bus session bus",
      "StatusNotifierWatcher service started",    "StatusNotifierWatcher service started",
      "Registered as StatusNotifierHost: :",      "SNI host initialized with 0 existing items"};
  ASSERT_EQ(messages.size(), expected.size()) << ::testing::PrintToString(messages);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i].substr(0, expected[i].size()), expected[i]);
  }
  // The host is listed without a call and without a signal.
  EXPECT_EQ(client.watcher_property("IsStatusNotifierHostRegistered"), "(<true>,)");
  EXPECT_TRUE(client.heard().empty());
  // Nothing to take while nothing happens.
  EXPECT_FALSE(pump(tray, 100ms));
}

TEST_F(TrayTest, ShowsAnItemRegisteredByItsBusName) {
  tray.start();
  auto client = add_item({"--register", "name", "--pixmaps", "16,32"}, "by-name");
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(client->pid()) + "-1";
  ASSERT_EQ(tray.items().size(), 1u);
  const SniItem& item = tray.items().front();
  EXPECT_EQ(item.key(), name);
  EXPECT_EQ(item.bus_name(), name);
  EXPECT_EQ(item.path(), "/StatusNotifierItem");
  EXPECT_EQ(item.title(), "Gio item");
  EXPECT_EQ(item.status(), "Active");
  EXPECT_EQ(item.icon_name(), "");
  // The last entry of IconPixmap, as sent.
  ASSERT_NE(item.icon_pixmap(), nullptr);
  EXPECT_EQ(item.icon_pixmap()->width, 32);
  EXPECT_EQ(item.icon_pixmap()->height, 32);
  ASSERT_EQ(item.icon_pixmap()->argb.size(), 32u * 32u * 4u);
  EXPECT_EQ(item.icon_pixmap()->argb[0], 0xFF);
  EXPECT_EQ(item.icon_pixmap()->argb[3], 0x80);
  EXPECT_TRUE(log.has(spdlog::level::info, "SNI item registered via D-Bus signal: " + name));
  EXPECT_TRUE(log.has(spdlog::level::info, "Adding SNI item: " + name + " at /StatusNotifierItem"));
  EXPECT_TRUE(log.has(spdlog::level::debug,
                      "SNI item created: id=by-name, icon=Some(\"\"), "
                      "status=Active, bus=" +
                          name));
}

TEST_F(TrayTest, ShowsAnItemRegisteredByObjectPath) {
  tray.start();
  auto client =
      add_item({"--register", "path", "--path", "/org/example/Item", "--icon", "audio-volume-high"},
               "by-path");
  const auto ready = client->wait_for_line("ready");
  const std::string unique = ready->substr(6, ready->find(' ', 6) - 6);
  const SniItem& item = *with_id("by-path");
  EXPECT_EQ(item.key(), unique + ":/org/example/Item");
  EXPECT_EQ(item.bus_name(), unique);
  EXPECT_EQ(item.path(), "/org/example/Item");
  EXPECT_EQ(item.icon_name(), "audio-volume-high");
  // With an icon name the pixmaps are never taken.
  EXPECT_EQ(item.icon_pixmap(), nullptr);
}

TEST_F(TrayTest, AnItemFollowsItsChangeSignals) {
  tray.start();
  auto client = add_item({"--register", "name"}, "changing");
  struct Case {
    std::string command;
    std::function<bool(const SniItem&)> shows;
  };
  const std::vector<Case> cases = {
      {"icon battery-good", [](const SniItem& i) { return i.icon_name() == "battery-good"; }},
      {"title Downloads", [](const SniItem& i) { return i.title() == "Downloads"; }},
      {"status NeedsAttention", [](const SniItem& i) { return i.status() == "NeedsAttention"; }},
      {"changed-icon battery-low", [](const SniItem& i) { return i.icon_name() == "battery-low"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    client->send(c.command);
    bool redraw = false;
    EXPECT_TRUE(test::wait_until(
        [&] {
          redraw = pump(tray, 20ms) || redraw;
          return c.shows(*with_id("changing"));
        },
        10s));
    EXPECT_TRUE(redraw);
  }
}

TEST_F(TrayTest, PixmapsAreReadOnlyWhileThereIsNoIconName) {
  tray.start();
  auto client = add_item({"--register", "name", "--icon", "folder", "--pixmaps", "16"}, "pix");
  EXPECT_EQ(with_id("pix")->icon_pixmap(), nullptr);

  client->send("icon ");
  ASSERT_TRUE(pump_until([&] { return with_id("pix")->icon_pixmap() != nullptr; }));
  EXPECT_EQ(with_id("pix")->icon_pixmap()->width, 16);

  client->send("pixmaps 8,24");
  ASSERT_TRUE(pump_until([&] { return with_id("pix")->icon_pixmap()->width == 24; }));

  // A name again: the old pixmap stays; drawing prefers the name.
  client->send("icon folder");
  ASSERT_TRUE(pump_until([&] { return with_id("pix")->icon_name() == "folder"; }));
  ASSERT_NE(with_id("pix")->icon_pixmap(), nullptr);
  EXPECT_EQ(with_id("pix")->icon_pixmap()->width, 24);
}

TEST_F(TrayTest, PixmapsThatAreNotIconsAreDropped) {
  tray.start();
  const std::vector<std::vector<std::string>> cases = {
      {"--bad-pixmap", "--pixmaps", "16"},  // one pixel short
      {"--pixmaps", "16,1025x1"},           // the last entry is too wide
      {"--pixmaps", "16,0x0"},              // or empty
      {"--pixmaps", ""},                    // no entry at all
  };
  int n = 0;
  for (auto args : cases) {
    const std::string id = "bad" + std::to_string(n++);
    SCOPED_TRACE(id);
    args.insert(args.begin(), {"--register", "name"});
    auto client = add_item(args, id);
    EXPECT_EQ(with_id(id)->icon_pixmap(), nullptr);
  }
}

// Refresh rounds read every item again, with all its properties; an item that did not change
// draws nothing new.
TEST_F(TrayTest, TheRefreshReadsEveryItem) {
  tray.start();
  auto first = add_item({"--register", "name"}, "quiet");
  auto second = add_item({"--register", "path"}, "calm");
  ASSERT_TRUE(first->sync());
  ASSERT_TRUE(second->sync());
  const std::size_t first_reads = first->count("get Id");
  const std::size_t second_reads = second->count("get Id");
  const std::size_t asked_per_read = first->count("get ") / first_reads;
  bool changed = false;
  ASSERT_TRUE(test::wait_until(
      [&] {
        changed = tray.refresh(true) || pump(tray, 20ms) || changed;
        return first->count("get Id") >= first_reads + 3 &&
               second->count("get Id") >= second_reads + 3;
      },
      10s));
  EXPECT_FALSE(changed);
  ASSERT_TRUE(first->sync());
  ASSERT_TRUE(second->sync());
  // Each read asks for every property, as the first one did.
  EXPECT_EQ(first->count("get "), asked_per_read * first->count("get Id"));
  EXPECT_EQ(second->count("get "), asked_per_read * second->count("get Id"));
  EXPECT_TRUE(log.has(spdlog::level::debug, "Refreshing SNI items (2 items)"));
}

// An item that could not be read is asked again by the refresh.
TEST_F(TrayTest, TheRefreshReadsAgainAnItemThatCouldNotBeRead) {
  tray.start();
  SniClient client({"--register", "path", "--late", "--id", "late"}, bus.address());
  ASSERT_TRUE(client.wait_for_line("ready"));
  // Nothing to read yet: the fallbacks.
  ASSERT_TRUE(pump_until([&] { return with_id("unknown") != nullptr; }));
  EXPECT_EQ(tray.items().front().icon_name(), std::nullopt);
  EXPECT_EQ(tray.items().front().status(), "Active");
  client.send("serve");
  ASSERT_TRUE(client.wait_for_line("done serve"));
  EXPECT_TRUE(test::wait_until(
      [&] {
        tray.refresh(true);
        pump(tray, 20ms);
        return with_id("late") != nullptr;
      },
      10s));
}

TEST_F(TrayTest, AnApplicationThatRestartsHasOneIcon) {
  tray.start();
  for (const char* how : {"name", "path"}) {
    SCOPED_TRACE(how);
    std::size_t most = 0;
    const auto counted = [&](const std::function<bool()>& condition) {
      return pump_until([&] {
        most = std::max(most, tray.items().size());
        return condition();
      });
    };
    auto first = std::make_unique<SniClient>(
        std::vector<std::string>{"--register", how, "--id", "restarts"}, bus.address());
    ASSERT_TRUE(first->wait_for_line("ready"));
    ASSERT_TRUE(counted([&] { return with_id("restarts") != nullptr; }));
    const std::string old_key = tray.items().front().key();
    first.reset();
    ASSERT_TRUE(counted([&] { return tray.items().empty(); }));
    EXPECT_TRUE(log.has(spdlog::level::info, "Removed SNI item: " + old_key));
    EXPECT_TRUE(log.has(spdlog::level::info, "SNI item unregistered via D-Bus signal: " + old_key));

    auto second = std::make_unique<SniClient>(
        std::vector<std::string>{"--register", how, "--id", "restarts"}, bus.address());
    ASSERT_TRUE(second->wait_for_line("ready"));
    ASSERT_TRUE(counted([&] { return with_id("restarts") != nullptr; }));
    EXPECT_FALSE(pump(tray, 100ms));
    EXPECT_EQ(tray.items().size(), 1u);
    EXPECT_EQ(most, 1u);
    second.reset();
    ASSERT_TRUE(pump_until([&] { return tray.items().empty(); }));
  }
}

// Two items with the same Id: each click goes to the icon it was made on.
TEST_F(TrayTest, ClicksAndWheelStepsReachTheItemDrawnThere) {
  tray.start();
  auto first = add_item({"--register", "path"}, "twin");
  auto second = std::make_unique<SniClient>(
      std::vector<std::string>{"--register", "path", "--id", "twin"}, bus.address());
  ASSERT_TRUE(second->wait_for_line("ready"));
  ASSERT_TRUE(
      pump_until([&] { return tray.items().size() == 2 && tray.items().back().answered(); }));
  const std::string key = tray.items().back().key();

  struct Case {
    std::uint8_t button;
    std::string call;  // what the item hears; empty: nothing
    std::string line;  // what the log says
  };
  const std::vector<Case> cases = {
      {1, "call Activate 10 20", "Activating SNI item 'twin'"},
      {2, "call SecondaryActivate 10 20", "Secondary activating SNI item 'twin'"},
      {3, "call ContextMenu 10 20", "Context menu for SNI item 'twin'"},
      {4, "call Scroll -1 vertical", "Scroll up on SNI item 'twin'"},
      {5, "call Scroll 1 vertical", "Scroll down on SNI item 'twin'"},
      {6, "", ""},
      {9, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.button));
    log.clear();
    const std::size_t before = second->count("call ");
    tray.click(key, c.button, 10, 20);
    if (c.call.empty()) {
      EXPECT_TRUE(log.messages().empty());
      continue;
    }
    // The click was not waited for: the item hears it a little later.
    ASSERT_TRUE(second->wait_for_line(c.call));
    ASSERT_TRUE(second->sync());
    EXPECT_EQ(second->count("call "), before + 1);
    EXPECT_EQ(second->count(c.call), 1u);
    EXPECT_TRUE(log.contains(c.line));
  }
  tray.click("org.example.Gone", 1, 0, 0);
  EXPECT_EQ(first->count("call "), 0u);
}

// A hung application is never waited for: clicks and refreshes return at once, and a read
// still under way is not sent again.
TEST_F(TrayTest, AHungItemIsNeverWaitedFor) {
  tray.start();
  auto client = add_item({"--register", "name"}, "hangs");
  ASSERT_TRUE(client->sync());
  const std::size_t reads = client->count("get Id");
  const std::string key = tray.items().front().key();
  ::kill(client->pid(), SIGSTOP);
  const auto stopped = Clock::now();

  auto started = Clock::now();
  tray.click(key, 1, 1, 1);
  for (int i = 0; i < 3; ++i) {
    tray.refresh(true);
    pump(tray, 20ms);
  }
  EXPECT_LT(Clock::now() - started, 500ms);

  // A second application registers and hangs before it is read: it is shown with the
  // fall-backs, at once.
  auto late = std::make_unique<SniClient>(
      std::vector<std::string>{"--register", "name", "--id", "late"}, bus.address());
  ASSERT_TRUE(late->wait_for_line("ready"));
  ::kill(late->pid(), SIGSTOP);
  started = Clock::now();
  ASSERT_TRUE(pump_until([&] { return tray.items().size() == 2; }));
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(tray.items().back().id(), "unknown");
  tray.refresh(true);

  // Once they answer, what they say is taken; the hung item was read once at most for all the
  // rounds (none when a read it had answered was still on its way to the tray as it stopped),
  // and once more for each read time-out the test lasted.
  ::kill(late->pid(), SIGCONT);
  EXPECT_TRUE(pump_until([&] { return with_id("late") != nullptr; }));
  const auto time_outs = static_cast<std::size_t>((Clock::now() - stopped) / kReadTimeout);
  ::kill(client->pid(), SIGCONT);
  ASSERT_TRUE(client->wait_for_line("call Activate 1 1"));
  ASSERT_TRUE(client->sync());
  EXPECT_LE(client->count("get Id"), reads + 1 + time_outs);
}

// An answer too large to take shows the fall-back icon and is not asked for again until the
// item says it changed; then no sooner than a few seconds later, however often it says so.
TEST_F(TrayTest, AnOversizedAnswerShowsTheFallbackUntilTheItemChanges) {
  tray.start();
  auto client = add_item({"--register", "name", "--pixmaps", "16"}, "huge");
  ASSERT_NE(with_id("huge")->icon_pixmap(), nullptr);
  // Two of the largest pixmaps: more than the answer may hold.
  client->send("pixmaps 1024,1024");
  ASSERT_TRUE(pump_until([&] { return with_id("huge")->icon_pixmap() == nullptr; }))
      << ::testing::PrintToString(log.messages());
  EXPECT_TRUE(
      log.contains("answered with more than " + std::to_string(kMaxAnswerBytes) + " bytes"));
  ASSERT_TRUE(client->sync());
  const std::size_t reads = client->count("get Id");
  for (int i = 0; i < 3; ++i) {
    tray.refresh(true);
    pump(tray, 20ms);
  }
  ASSERT_TRUE(client->sync());
  EXPECT_EQ(client->count("get Id"), reads);

  const auto started = Clock::now();
  while (Clock::now() - started < 6s) {
    client->send("flood 20");
    tray.refresh(true);
    pump(tray, 100ms);
  }
  ASSERT_TRUE(client->sync());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
  EXPECT_LE(client->count("get Id"), reads + seconds / kOversizedPause + 1);
  EXPECT_GT(client->count("get Id"), reads);
  const auto messages = log.messages();
  EXPECT_EQ(
      std::count_if(messages.begin(), messages.end(),
                    [](const std::string& m) { return m.find("answered with more") != m.npos; }),
      1);

  client->send("pixmaps 24");
  EXPECT_TRUE(pump_until([&] {
    const auto& pixmap = with_id("huge")->icon_pixmap();
    return pixmap != nullptr && pixmap->width == 24;
  }));
}

// The largest pixmap an item may send is read, in an answer with smaller sizes beside it.
TEST_F(TrayTest, APixmapOfTheLargestSizeIsRead) {
  tray.start();
  auto client =
      add_item({"--register", "name", "--pixmaps", "16,22,24,32,48,64,128,256,1024"}, "largest");
  ASSERT_TRUE(pump_until([&] { return with_id("largest")->icon_pixmap() != nullptr; }));
  EXPECT_EQ(with_id("largest")->icon_pixmap()->width, kMaxPixmapSide);
  EXPECT_EQ(with_id("largest")->icon_pixmap()->argb.size(), kMaxPixmapBytes);
  EXPECT_FALSE(log.contains("answered with more"));
}

TEST_F(TrayTest, TheBusDyingTakesTheIconsAndNothingBlocks) {
  tray.start();
  auto client = add_item({"--register", "name"}, "doomed");
  const std::string key = tray.items().front().key();
  bus.kill();
  ASSERT_TRUE(pump_until([&] { return tray.items().empty(); }));
  EXPECT_TRUE(log.contains("Lost the D-Bus session connection"));
  const auto started = Clock::now();
  EXPECT_FALSE(tray.refresh(true));
  tray.click(key, 1, 0, 0);
  EXPECT_FALSE(pump(tray, 50ms));
  tray.stop();
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(tray.fd(), -1);
}

TEST_F(TrayTest, WithoutASessionBusTheBarGoesOnWithoutIcons) {
  test::TempDir dir;
  // A socket that takes connections into its backlog and never answers.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string silent = (dir.path() / "silent").string();
  std::strncpy(address.sun_path, silent.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  struct Case {
    std::optional<std::string> address;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Failed to connect to session D-Bus: DBUS_SESSION_BUS_ADDRESS is not set"},
      {"unix:path=" + (dir.path() / "none").string(), "Failed to connect to session D-Bus: "},
      {"unix:path=" + silent,
       "Failed to connect to session D-Bus: The session bus did not answer in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", c.address);
    log.clear();
    StatusNotifierTray alone;
    const auto started = Clock::now();
    alone.start();
    EXPECT_LT(Clock::now() - started, 4s);
    EXPECT_TRUE(log.contains(c.warning)) << ::testing::PrintToString(log.messages());
    EXPECT_FALSE(test::TrayProbe::has_host(alone));
    EXPECT_EQ(alone.fd(), -1);
    EXPECT_TRUE(alone.items().empty());
    EXPECT_FALSE(alone.refresh(true));
    EXPECT_FALSE(alone.handle_events());
    alone.click("org.example.Item", 1, 0, 0);
  }
  ::close(listener);
}

TEST_F(TrayTest, AnotherWatcherMeansNoIcons) {
  test::BusClient other(bus.address());
  ASSERT_EQ(other.request_name(kWatcherBusName, 4), 1u);
  tray.start();
  EXPECT_TRUE(log.has(spdlog::level::warn,
                      "Failed to start StatusNotifierWatcher: name already taken on the bus "
                      "(another tray may be running)"));
  EXPECT_FALSE(test::TrayProbe::has_host(tray));
  EXPECT_EQ(tray.fd(), -1);
  EXPECT_FALSE(log.contains("SNI host initialized"));
}

// However often items signal while the main thread does not take, the inbox holds a mark or two
// an item, and a flood of marks from many paths becomes one mark for all; however the signals
// are split between takes, none is lost: the last one is always followed by a mark covering it.
TEST_F(TrayTest, TheInboxIsBoundedAndLosesNoSignal) {
  DbusThread thread;
  auto connection = connect_session_bus(thread, 5s);
  auto [lost, lost_receiver] = make_channel<ConnectionLost>();
  ItemClient client(connection.get(), thread, lost);
  // Ready, the reading connection marks everything: what came before it was not heard.
  ASSERT_TRUE(test::wait_until([&] { return client.take(false).all_changed; }));
  SniClient item({"--register", "none"}, bus.address());
  const auto ready = item.wait_for_line("ready");
  ASSERT_TRUE(ready);
  const std::string sender = ready->substr(6, ready->find(' ', 6) - 6);

  // Whether a mark of `mail` covers the path: its own, its sender's, or every item's.
  const auto covers = [&](const ItemMail& mail, const std::string& path) {
    return mail.all_changed ||
           std::any_of(mail.changes.begin(), mail.changes.end(), [&](const ItemSignal& change) {
             return change.sender == sender && (change.path.empty() || change.path == path);
           });
  };

  // One item floods, then signals once from another path; nothing is taken meanwhile.
  item.send("flood 5000");
  item.send("flood-paths 1");
  ASSERT_TRUE(item.wait_for_line("done flood-paths"));
  bool covered = false;
  ASSERT_TRUE(test::wait_until([&] {
    const ItemMail mail = client.take(false);
    // The flooding item's mark, and one for all of its sender's items once it was coalesced.
    EXPECT_LE(mail.changes.size(), 3u);
    EXPECT_FALSE(mail.all_changed);
    for (const auto& change : mail.changes) EXPECT_EQ(change.sender, sender);
    covered = covered || covers(mail, "/Flood/0");
    return covered;
  }));

  // A thousand paths: more marks than the inbox keeps, so one mark says everything changed.
  item.send("flood-paths 1000");
  ASSERT_TRUE(item.wait_for_count("done flood-paths", 2));
  ASSERT_TRUE(test::wait_until([&] {
    const ItemMail mail = client.take(false);
    EXPECT_LE(mail.changes.size(), 256u);
    return covers(mail, "/Flood/999");
  }));
}

// The host alone: items the watcher already holds when the host comes up.
TEST_F(TrayTest, TheHostPicksUpItemsRegisteredBeforeIt) {
  DbusThread thread;
  auto connection = connect_session_bus(thread, 5s);
  WatcherRegistration served;
  auto watcher = start_watcher(connection.get(), thread, served);
  SniClient client({"--register", "name", "--id", "early"}, bus.address());
  ASSERT_TRUE(client.wait_for_line("ready"));

  StatusNotifierHost host(connection.get(), thread, watcher.state);
  host.register_host();
  host.add_existing_items();
  ASSERT_EQ(host.items().size(), 1u);
  ASSERT_TRUE(test::wait_until(
      [&] {
        host.take_answers(false);
        return host.items().front().id() == "early";
      },
      10s));
  auto event = watcher.events.try_recv();
  ASSERT_TRUE(event);
  // Registered again: nothing to draw anew.
  host.on_item_registered(event->id);
  EXPECT_TRUE(log.has(spdlog::level::debug, "Item already tracked: " + event->id));
  EXPECT_EQ(host.items().size(), 1u);
  EXPECT_FALSE(host.handle_events());
  EXPECT_FALSE(host.take_answers(false));

  // A key that names no valid bus name cannot be tracked.
  host.on_item_registered(":1.57/org/example/Item");
  EXPECT_TRUE(log.has(spdlog::level::err,
                      "Failed to add registered item :1.57/org/example/Item: Invalid bus name "
                      "':1.57/org/example'"));
  EXPECT_EQ(host.items().size(), 1u);
}

TEST_F(TrayTest, ARealAyatanaIndicator) {
  test::XvfbServer x({640, 200});
  tray.start();
  auto client =
      SniClient::ayatana({"ayatana-test", "audio-volume-high"}, bus.address(), x.display());
  ASSERT_TRUE(client->wait_for_line("ready"));
  ASSERT_TRUE(pump_until([&] { return with_id("ayatana-test") != nullptr; }))
      << ::testing::PrintToString(log.messages());
  const SniItem& item = *with_id("ayatana-test");
  const std::string key = item.key();
  EXPECT_NE(key.find(":/org/ayatana/NotificationItem/ayatana_test"), std::string::npos) << key;
  EXPECT_EQ(item.icon_name(), "audio-volume-high");
  EXPECT_EQ(item.title(), "Ayatana item");
  EXPECT_EQ(item.status(), "Active");

  client->send("icon battery-good");
  EXPECT_TRUE(pump_until([&] { return with_id("ayatana-test")->icon_name() == "battery-good"; }));
  client->send("title Renamed");
  EXPECT_TRUE(pump_until([&] { return with_id("ayatana-test")->title() == "Renamed"; }));

  tray.click(key, 5, 0, 0);
  EXPECT_TRUE(client->wait_for_line("scroll 1"));
  // It has no Activate: the call fails, and says so.
  tray.click(key, 1, 0, 0);
  EXPECT_TRUE(test::wait_until(
      [&] { return log.contains("Failed to activate SNI item ayatana-test: "); }, 10s))
      << ::testing::PrintToString(log.messages());
  tray.click(key, 2, 0, 0);
  EXPECT_TRUE(client->wait_for_line("secondary"));

  client->send("quit");
  EXPECT_TRUE(pump_until([&] { return tray.items().empty(); }));
}

}  // namespace
}  // namespace vindle::modules::tray::sni
