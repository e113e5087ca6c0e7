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

#include "daemon_helpers.hpp"
#include "modules/tray/sni/watcher_interface.hpp"
#include "support/bus_client.hpp"
#include "support/process.hpp"
#include "support/session_bus.hpp"
#include "support/sni_client.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr std::uint32_t kBlue = 0x204080;  // the Gio item's pixmaps
constexpr std::uint32_t kTeal = 0x20a0a0;
constexpr int kRow = 16;  // the middle of the 32-pixel bar

// A bar with the tray alone: nothing but the tray's events asks for a frame.
std::string tray_bar() {
  return lua_bar(R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_left = { "tray" }, )"
                 R"(modules_center = {}, modules_right = {})");
}

// The tray and a clock that changes every second, which draws a frame each time.
std::string clock_bar() {
  return lua_bar(R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_left = { "tray" }, )"
                 R"(modules_center = {}, modules_right = { "datetime" }, )"
                 R"(modules = { datetime = { format = "%S" } })");
}

// One stretch of a colour along the bar's middle row: [begin, end).
struct Stretch {
  int begin = 0;
  int end = 0;
  int centre() const { return (begin + end) / 2; }
};

class DaemonSni : public ::testing::Test {
 protected:
  DaemonSni() {
    for (const auto& [name, colour] : {std::pair{"red", "#ff0000"}, {"green", "#00ff00"}}) {
      data_.write(
          std::string("icons/hicolor/scalable/apps/vindle-e2e-") + name + ".svg",
          std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)") +
              R"(<rect width="100%" height="100%" fill=")" + colour + R"("/></svg>)");
    }
  }

  // The daemon's environment: the private bus and the icon theme.
  EnvChanges environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"XDG_DATA_HOME", data_.str()}};
  }

  // Starts the bar with the tray and waits until it is shown and its tray is up.
  void start_bar(DaemonProcess& d, const EnvChanges& env, std::string_view tray_line,
                 const std::string& lua = tray_bar()) {
    d.write_lua(lua);
    d.start({"-v", "daemon"}, env);
    ASSERT_TRUE(d.wait_for_line(kFirstFrame)) << d.dump();
    ASSERT_TRUE(d.wait_for_line(tray_line)) << d.dump();
    bar_ = wait_for_shown_bar(c_.get());
    ASSERT_NE(bar_, 0u) << d.dump();
  }
  void start_bar() { start_bar(d_, environment(), "SNI host initialized with 0 existing items"); }

  // The stretches of `colour` along the bar's middle row.
  std::vector<Stretch> runs(std::uint32_t colour) {
    const auto row = read_pixels(c_.get(), bar_, 0, kRow, 1920, 1);
    std::vector<Stretch> found;
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
      if (row[static_cast<std::size_t>(x)] != colour) continue;
      if (found.empty() || found.back().end != x) found.push_back({x, x});
      found.back().end = x + 1;
    }
    return found;
  }
  // Waits until the bar shows `count` icons of `colour`, each one slot wide.
  bool shows(std::uint32_t colour, std::size_t count) {
    return wait_until(
        [&] {
          const auto found = runs(colour);
          return found.size() == count &&
                 std::all_of(found.begin(), found.end(),
                             [](const Stretch& r) { return r.end - r.begin == 18; });
        },
        15s);
  }
  // The one icon of `colour`.
  Stretch icon(std::uint32_t colour) {
    const auto found = runs(colour);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Stretch{} : found.front();
  }

  std::unique_ptr<SniClient> gio_item(const std::string& id, const std::string& colour) {
    auto item = std::make_unique<SniClient>(
        std::vector<std::string>{"--register", "name", "--id", id, "--colour", colour},
        bus_.address());
    EXPECT_TRUE(item->wait_for_line("ready")) << "the item did not register";
    return item;
  }

  // The times from a press on `at` to `item` hearing it, pressing again and again for at least
  // `span`, sorted.
  std::vector<std::chrono::milliseconds> press_times(SniClient& item, const Stretch& at,
                                                     std::chrono::milliseconds span) {
    std::vector<std::chrono::milliseconds> times;
    const auto end = std::chrono::steady_clock::now() + span;
    while (times.size() < 5 || std::chrono::steady_clock::now() < end) {
      const std::size_t before = item.count("call Activate");
      const auto started = std::chrono::steady_clock::now();
      click(x_, at.centre(), kRow, 1);
      if (!item.wait_for_count("call Activate", before + 1)) {
        ADD_FAILURE() << "the press did not arrive\n" << d_.dump();
        break;
      }
      times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started));
    }
    std::sort(times.begin(), times.end());
    return times;
  }

  // The main loop still runs: it takes a command on its next tick.
  ::testing::AssertionResult loop_runs(DaemonProcess& d) {
    if (d.request(R"({"command":"hide"})") != kOk) {
      return ::testing::AssertionFailure() << "no answer\n" << d.dump();
    }
    if (!d.wait_for_line("IPC: hide command received")) {
      return ::testing::AssertionFailure() << "not taken\n" << d.dump();
    }
    return ::testing::AssertionSuccess();
  }

  XvfbServer x_;
  SessionBus bus_;
  TempDir data_;
  DaemonProcess d_{x_.display()};
  x11::XcbConnectionPtr c_ = x_.connect();
  xcb_window_t bar_ = 0;
};

TEST_F(DaemonSni, AnAyatanaIndicatorIsDrawnAndFollowsItsIcon) {
  start_bar();
  auto indicator =
      SniClient::ayatana({"vindle-aya", "vindle-e2e-red"}, bus_.address(), x_.display());
  ASSERT_TRUE(indicator->wait_for_line("ready"));
  ASSERT_TRUE(shows(kRed, 1)) << d_.dump();

  indicator->send("icon vindle-e2e-green");
  ASSERT_TRUE(shows(kGreen, 1)) << d_.dump();
  EXPECT_TRUE(runs(kRed).empty());
  // The new file was read once; no frame looks the icons up again.
  EXPECT_EQ(d_.count("Loaded SVG icon: 18x18 from"), 2u) << d_.dump();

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
  start_bar(d_, environment(), "SNI host initialized with 0 existing items", clock_bar());
  auto stopped = gio_item("stops", "204080");
  auto other = gio_item("answers", "20a0a0");
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  ASSERT_TRUE(shows(kTeal, 1)) << d_.dump();
  const Stretch at = icon(kTeal);
  const auto unhindered = press_times(*other, at, 0ms);
  const auto median = unhindered[unhindered.size() / 2];

  ASSERT_TRUE(stopped->sync());
  const std::size_t reads = stopped->count("get Id");
  ::kill(stopped->pid(), SIGSTOP);
  const auto stopped_at = std::chrono::steady_clock::now();
  const std::size_t frames = d_.count(kFirstFrame);
  // Longer than the time-out of a read, after which a read may be sent again.
  const auto hindered = press_times(*other, at, 6s);
  ASSERT_FALSE(hindered.empty());
  EXPECT_LE(hindered.back(), median + 200ms) << median.count() << " ms without it";
  // The clock went on: a frame a second.
  EXPECT_TRUE(wait_until([&] { return d_.count(kFirstFrame) >= frames + 6; }, 10s)) << d_.dump();
  ::kill(stopped->pid(), SIGCONT);
  const auto seconds_stopped = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - stopped_at);
  ASSERT_TRUE(stopped->sync());
  // One read every 5 s (once the one under way is given up), one more it may have been taking
  // when it stopped; not one a refresh round.
  const auto allowed = static_cast<std::size_t>(seconds_stopped.count() / 5 + 2);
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
  item->send("pixmaps 1100");
  ASSERT_TRUE(d_.wait_for_line("answered with more than 4194304 bytes")) << d_.dump();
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
  const std::size_t frames = d_.count(kFirstFrame);
  item->send("register");
  ASSERT_TRUE(item->wait_for_count("ready", 2));
  ASSERT_TRUE(d_.wait_for_line("Item already tracked: ")) << d_.dump();
  EXPECT_TRUE(loop_runs(d_));
  EXPECT_EQ(d_.count("SNI item registered via D-Bus signal: "), 2u) << d_.dump();
  EXPECT_EQ(d_.count(kFirstFrame), frames) << d_.dump();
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
