// What one StatusNotifierItem application can cost the running bar: icon files that take seconds
// to decode, pixmaps of the largest size, answers bloated with empty entries, and a bus that
// refuses the bar a connection for a while. Real items on a private session bus, the bar on a
// private X server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_sni_fixture.hpp"
#include "modules/tray/sni/host.hpp"
#include "modules/tray/sni/item.hpp"
#include "support/bus_client.hpp"
#include "support/hostile_icons.hpp"

namespace vindle::test {
namespace {

using std::chrono::milliseconds;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's runtime takes memory and time of its own: the figures are not the daemon's.
constexpr bool kFiguresHold = false;
#else
constexpr bool kFiguresHold = true;
#endif

// CPU time (user and system) process `pid` has used so far.
milliseconds cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis, starting with the third (state).
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoull(field);
  }
  return milliseconds(ticks * 1000 / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)));
}

// The most memory process `pid` has held so far, in MiB (VmHWM).
std::size_t peak_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) / 1024;
  }
  return 0;
}

class DaemonSniBounds : public DaemonSni {
 protected:
  // How many of the daemon's lines hold `press` after a line holding `from` and before a line
  // holding `to` (its lines in the order it wrote them).
  std::size_t between(const std::string& press, const std::string& from, const std::string& to) {
    const auto lines = d_.lines();
    const auto holds = [](const std::string& fragment) {
      return [&fragment](const std::string& line) { return contains(line, fragment); };
    };
    const auto start = std::find_if(lines.begin(), lines.end(), holds(from));
    const auto end = std::find_if(lines.rbegin(), lines.rend(), holds(to)).base();
    if (start == lines.end() || end <= start) return 0;
    return static_cast<std::size_t>(std::count_if(start, end, holds(press)));
  }

  TempDir files_;
};

// Icon files whose drawing takes librsvg seconds each (and cannot be interrupted) are drawn off
// the main thread: presses on another icon are taken while they are, as quickly as without them.
TEST_F(DaemonSniBounds, IconFilesThatTakeSecondsHoldUpNoPress) {
  start_bar();
  auto other = gio_item("answers", "20a0a0");
  ASSERT_TRUE(shows(kTeal, 1)) << d_.dump();
  const Stretch at = icon(kTeal);
  const auto unhindered = press_times(*other, at, 10);

  // Three applications name such a file each: seconds of decoding each.
  std::vector<std::unique_ptr<SniClient>> hostile;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(files_.write("nested" + std::to_string(i) + ".svg", nested_use_svg()).string());
    hostile.push_back(gio_item("hostile" + std::to_string(i), "204080", {"--icon", paths.back()}));
  }
  const std::string first = "Loading icon '" + paths.front() + "'";
  ASSERT_TRUE(d_.wait_for_line(first)) << d_.dump();
  // A decode past its bound is left to end alone while the next one starts: they may end in
  // any order.
  const auto all_failed = [&] {
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
      return d_.count("Failed to load icon '" + path + "'") > 0;
    });
  };
  const auto hindered = press_times_until(*other, at, [&](std::size_t) { return all_failed(); });
  // The daemon's own order of events, whatever the load: presses were taken while the files
  // were being decoded.
  EXPECT_GE(
      between("Activating SNI item 'answers'", first, "Failed to load icon '" + paths.back() + "'"),
      3u)
      << d_.dump();
  // As quick as without them: medians, which load moves alike for both.
  EXPECT_LE(median(hindered), median(unhindered) + 250ms)
      << median(unhindered).count() << " ms without them; slowest " << hindered.back().count();
  // Each failed once: drawn with the fall-back from then on, and not decoded again.
  ASSERT_TRUE(loop_runs(d_));
  for (const auto& path : paths) {
    EXPECT_EQ(d_.count("Failed to load icon '" + path + "'"), 1u) << d_.dump();
  }
  EXPECT_EQ(d_.count("Daemon error"), 0u);
}

// A pixmap of the largest size an item may send is read, and drawn from it.
TEST_F(DaemonSniBounds, APixmapOfTheLargestSizeIsDrawnFromIt) {
  start_bar();
  auto item = gio_item("largest", "204080", {"--pixmaps", "16,1024"});
  EXPECT_TRUE(shows(kBlue, 1)) << d_.dump();
  EXPECT_EQ(d_.count("answered with more"), 0u) << d_.dump();
}

// An answer of 600,000 empty pixmap entries (16 bytes each on the wire: half as much again as
// the cap) is skipped as it arrives; the item is read again only when it signals a change, every
// few seconds at most however often it does. Beside an item of the largest pixmap, read every
// second, the bar takes little time and memory. Making and sending such an answer takes the item
// and the bus seconds, and far longer on a loaded machine: the waits for it leave room.
TEST_F(DaemonSniBounds, AnItemBloatedWithEmptyEntriesCostsLittle) {
  start_bar();
  auto large = gio_item("largest", "20a0a0", {"--pixmaps", "16,1024"});
  auto bloated = gio_item("bloated", "204080");
  ASSERT_TRUE(shows(kTeal, 1)) << d_.dump();
  ASSERT_TRUE(shows(kBlue, 1)) << d_.dump();
  static_assert(std::size_t{600'000} * 16 > modules::tray::sni::kMaxAnswerBytes * 3 / 2);
  bloated->send("empty-pixmaps 600000");
  ASSERT_TRUE(bloated->wait_for_line("done empty-pixmaps", 60s));
  // Writing the answer costs the item seconds, many more on a loaded machine.
  ASSERT_TRUE(d_.wait_for_line("answered with more than", 90s)) << d_.dump();
  EXPECT_TRUE(shows(kBlue, 0)) << d_.dump();

  // It signals ten times a second from now on.
  bloated->send("alternate 100 first second");
  ASSERT_TRUE(bloated->sync()) << ::testing::PrintToString(bloated->lines()) << d_.dump();
  const std::size_t reads = bloated->count("get Id");
  const auto cpu = cpu_time(d_.pid());
  const auto started = std::chrono::steady_clock::now();
  // A window of the daemon's refresh rounds, whatever time load makes them take.
  const std::size_t rounds = d_.count("Refreshing SNI items");
  ASSERT_TRUE(d_.wait_for_count("Refreshing SNI items", rounds + 8, 30s)) << d_.dump();
  const auto used = cpu_time(d_.pid()) - cpu;
  const auto elapsed =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(bloated->sync());
  const auto pauses = elapsed / modules::tray::sni::kOversizedPause;
  // One read a pause, one at the end, and one the bar may have sent before the window opened
  // that the item took only after.
  EXPECT_LE(bloated->count("get Id"), reads + static_cast<std::size_t>(pauses) + 2)
      << elapsed.count() << " ms";
  // Warned once, not for every read.
  EXPECT_EQ(d_.count("answered with more than"), 1u) << d_.dump();
  EXPECT_TRUE(shows(kTeal, 1)) << d_.dump();
  if (kFiguresHold) {
    EXPECT_LT(used * 10, elapsed) << used.count() << " ms of CPU in " << elapsed.count() << " ms";
    EXPECT_LT(peak_mib(d_.pid()), 64u);
  }
}

// The bar's connection for reading items cannot be had at first (the bus holds as many
// connections as it takes): the items show their fall-backs, the bar tries again on each refresh
// round with one warning in all, and once the bus takes the connection the items are drawn. The
// bar has the default fonts and a clock (the sanitized runs see the default fonts here).
TEST(DaemonSniReading, TheReadingConnectionIsOpenedAgain) {
  XvfbServer x;
  // The item, a connection of the test's own, and the bar's first connection.
  SessionBus bus(SessionBus::Limits{.connections = 3});
  SniClient item({"--register", "name", "--id", "patient"}, bus.address());
  ASSERT_TRUE(item.wait_for_line("refused"));  // no watcher yet
  auto filler = std::make_unique<BusClient>(bus.address());

  DaemonProcess d(x.display());
  d.write_lua(lua_bar(R"(modules_left = { "tray" }, modules_center = {}, )"
                      R"(modules_right = { "datetime" })"));
  d.start({"-v", "daemon"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(d.wait_for_line("SNI host initialized")) << d.dump();
  const auto c = x.connect();
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u);
  item.send("register");
  ASSERT_TRUE(item.wait_for_line("ready"));
  ASSERT_TRUE(d.wait_for_line("Adding SNI item")) << d.dump();
  const std::size_t rounds = d.count("Refreshing SNI items");
  ASSERT_TRUE(d.wait_for_count("Refreshing SNI items", rounds + 3)) << d.dump();
  const std::string warning = "Failed to open a D-Bus connection for reading SNI items: ";
  EXPECT_EQ(d.count(warning), 1u) << d.dump();

  filler.reset();
  const auto blue_pixels = [&] {
    const auto row = read_pixels(c.get(), bar, 0, kRow, 100, 1);
    return std::count(row.begin(), row.end(), kBlue);
  };
  EXPECT_TRUE(wait_until([&] { return blue_pixels() == 18; }, 15s)) << d.dump();
  EXPECT_EQ(d.count(warning), 1u) << d.dump();
}

}  // namespace
}  // namespace vindle::test
