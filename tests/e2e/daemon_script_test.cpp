// Script blocks on the real daemon's bar: a wheel step shows what its action did, and no output
// (a megabyte on one line, a NUL byte, a command that prints without end) breaks the bar or
// costs the daemon memory or CPU.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_helpers.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kBackground = 0x203040;
constexpr int kWidth = 1920;
constexpr int kHeight = 32;

// The number of lines in a file; 0 when there is none.
std::size_t line_count(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// The CPU time `pid` has used so far (user and system); nothing once it is gone.
std::optional<std::chrono::nanoseconds> cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // "pid (command) state ...": utime and stime are the 12th and 13th fields after the command.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  return std::chrono::nanoseconds(std::chrono::seconds(user + system)) / sysconf(_SC_CLK_TCK);
}

// The resident memory of `pid` in bytes (VmRSS); nothing once it is gone.
std::optional<std::uint64_t> resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream value(line.substr(6));
    std::uint64_t kib = 0;
    if (value >> kib) return kib * 1024;
  }
  return std::nullopt;
}

// The share of one core `pid` used over `window`.
double core_share(pid_t pid, std::chrono::milliseconds window) {
  const auto start = std::chrono::steady_clock::now();
  const auto used_before = cpu_time(pid);
  std::this_thread::sleep_for(window);  // the measurement window itself, not a wait for state
  const auto used_after = cpu_time(pid);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!used_before || !used_after) return 1.0;
  return std::chrono::duration<double>(*used_after - *used_before).count() /
         std::chrono::duration<double>(elapsed).count();
}

// A bar with the script "s" on the left and a fixed text, "RIGHT", on the right. The script runs
// the shell file "command" of its directory, which a test rewrites and then asks the daemon to
// run again by name: every picture the bar shows can be had beforehand, as a reference.
class ScriptBar : public ::testing::Test {
 protected:
  // Starts the daemon with the script's further fields (Lua, e.g. "scroll_up = [[...]]") and
  // waits until its first command, `command`, shows.
  void start(const std::string& command, const std::string& fields = "") {
    replace("command", command);
    const std::string lua = lua_bar(fmt::format(
        R"(background = "#203040", fonts = {{ "DejaVu Sans Mono:size=10" }}, )"
        R"(modules_left = {{ "script:s" }}, modules_center = {{}}, )"
        R"(modules_right = {{ "datetime" }}, modules = {{ datetime = {{ format = "RIGHT" }}, )"
        R"(script = {{ s = {{ exec = [[sh '{}']], interval = 600, {} }} }} }})",
        path("command").string(), fields));
    ASSERT_TRUE(starts_drawing(daemon_, lua));
    window_ = wait_for_shown_bar(conn_.get());
    ASSERT_NE(window_, 0u) << daemon_.dump();
    // Until its first frame the window shows a fixed colour of its own, which would pass for
    // text all over: each half shows the bar's background, and something on it.
    ASSERT_TRUE(wait_until([&] {
      const auto p = pixels();
      const auto shows_text = [&](int from, int to) {
        const std::size_t drawn = drawn_columns(p, from, to).size();
        return drawn > 0 && drawn < static_cast<std::size_t>(to - from);
      };
      return shows_text(0, kWidth / 2) && shows_text(kWidth / 2, kWidth);
    })) << daemon_.dump();
  }

  // Runs `command` in place of the last one and returns the picture once it differs from
  // `before`.
  std::vector<std::uint32_t> show(const std::string& command,
                                  const std::vector<std::uint32_t>& before) {
    replace("command", command);
    std::vector<std::uint32_t> now;
    EXPECT_TRUE(run_until([&] {
      now = pixels();
      return now != before;
    })) << command
        << "\n"
        << daemon_.dump();
    return now;
  }

  // Asks the daemon for a run of the script until `condition` holds. A request that comes while
  // a run is still in progress starts none, so it is repeated now and then.
  bool run_until(const std::function<bool()>& condition) {
    return wait_until([&] {
      EXPECT_EQ(daemon_.request(R"({"command":"update_module","module":"script:s"})"), kOk);
      return wait_until(condition, 200ms);
    });
  }

  std::vector<std::uint32_t> pixels() const {
    return read_pixels(conn_.get(), window_, 0, 0, kWidth, kHeight);
  }

  // The columns in [from, to) that hold something other than the background.
  static std::vector<int> drawn_columns(const std::vector<std::uint32_t>& p, int from, int to) {
    return non_background_columns(p, kWidth, kBackground, from, to);
  }

  // True when `a` and `b` are alike in the columns [from, to).
  static bool same_columns(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                           int from, int to) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = from; x < to; ++x) {
        if (a[y * kWidth + x] != b[y * kWidth + x]) return false;
      }
    }
    return true;
  }

  std::filesystem::path path(const std::string& name) const { return dir_.path() / name; }

  // Replaces the file `name` of the script's directory at once: a run reading it meanwhile finds
  // the old text or the new one, never an empty file.
  void replace(const std::string& name, const std::string& text) const {
    dir_.write(name + ".new", text);
    std::filesystem::rename(path(name + ".new"), path(name));
  }

  XvfbServer x_;
  x11::XcbConnectionPtr conn_ = x_.connect();
  TempDir dir_;
  DaemonProcess daemon_{x_.display()};
  xcb_window_t window_ = 0;
};

// Each wheel step's action adds one to a counter that the script shows; with an interval of ten
// minutes, only the run that follows the action can show the new value.
TEST_F(ScriptBar, AWheelStepShowsWhatItsActionDid) {
  const auto counter = path("counter");
  replace("counter", "1\n");
  ASSERT_NO_FATAL_FAILURE(
      start(fmt::format("cat '{}'", counter.string()),
            fmt::format("scroll_up = [[n=$(cat '{0}'); echo $((n + 1)) > '{0}.new'; "
                        "mv '{0}.new' '{0}']]",
                        counter.string())));
  // The pictures of the values 1 to 4, each shown through a run asked for by name.
  std::vector<std::vector<std::uint32_t>> shows_value(5);
  shows_value[1] = pixels();
  for (int value = 2; value <= 4; ++value) {
    replace("counter", std::to_string(value) + "\n");
    ASSERT_TRUE(run_until([&] {
      shows_value[value] = pixels();
      return shows_value[value] != shows_value[value - 1];
    })) << daemon_.dump();
  }
  replace("counter", "1\n");
  ASSERT_TRUE(run_until([&] { return pixels() == shows_value[1]; })) << daemon_.dump();

  const auto block = drawn_columns(shows_value[1], 0, kWidth / 2);
  const int block_x = (block.front() + block.back()) / 2;
  for (int value = 2; value <= 4; ++value) {
    click(x_, block_x, kHeight / 2, 4);
    EXPECT_TRUE(wait_until([&] { return pixels() == shows_value[value]; }, 2s))
        << "value " << value << "\n"
        << daemon_.dump();
  }
  EXPECT_EQ(daemon_.count("Daemon error"), 0u);
}

// A megabyte on one line stays in the script's own part of the bar, cut before the right group,
// and the daemon's memory stays small however often it is shown.
TEST_F(ScriptBar, AMegabyteLineStaysInItsPlaceAndCostsNoMemory) {
  const auto runs = path("runs");
  ASSERT_NO_FATAL_FAILURE(start("echo short"));
  const auto short_text = pixels();
  const auto right = drawn_columns(short_text, kWidth / 2, kWidth);
  // The right block begins 8 columns (its padding) before its text.
  const int right_start = right.front() - 8;

  const std::string megabyte =
      fmt::format("echo >> '{}'; head -c 1000000 /dev/zero | tr '\\0' x", runs.string());
  replace("command", megabyte);
  for (std::size_t run = 1; run <= 3; ++run) {
    ASSERT_TRUE(run_until([&] { return line_count(runs) >= run; })) << daemon_.dump();
  }
  std::vector<std::uint32_t> now;
  EXPECT_TRUE(wait_until([&] {
    now = pixels();
    const auto left = drawn_columns(now, 0, right_start);
    return !left.empty() && left.back() > right_start - 40;
  })) << "the long block reaches the right group\n"
      << daemon_.dump();
  EXPECT_TRUE(same_columns(now, short_text, right_start, kWidth))
      << "the right group is drawn as before";
  const auto rss = resident_bytes(daemon_.pid());
  ASSERT_TRUE(rss);
  RecordProperty("resident_mib", static_cast<int>(*rss >> 20));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's runtime adds shadow memory and keeps freed blocks aside: no bound holds there.)
  EXPECT_LT(*rss, std::uint64_t{64} << 20) << "resident memory " << (*rss >> 20) << " MiB";
#endif
  EXPECT_EQ(daemon_.count("Daemon error"), 0u);
}

// A NUL byte in the output drops out of the text; what follows it, and the rest of the format,
// still show.
TEST_F(ScriptBar, ANulByteKeepsTheRestOfTheLine) {
  ASSERT_NO_FATAL_FAILURE(start("printf abcd", "format = [[<{output}>]]"));
  const auto abcd = pixels();
  const auto other = show("printf other", abcd);
  show("printf 'ab\\000cd'", other);
  EXPECT_TRUE(wait_until([&] { return pixels() == abcd; })) << daemon_.dump();
}

// A command that prints without end is read up to a bound and ended there: the daemon spends
// next to nothing on it, and the block shows its first line.
TEST_F(ScriptBar, ACommandPrintingWithoutEndCostsLittleAndShowsItsFirstLine) {
  ASSERT_NO_FATAL_FAILURE(start("echo y"));
  const auto y = pixels();
  show("echo other", y);
  replace("command", fmt::format("touch '{}'; yes", path("started").string()));
  ASSERT_TRUE(run_until([&] { return std::filesystem::exists(path("started")); }));
  const double share = core_share(daemon_.pid(), 3s);
  EXPECT_LT(share, 0.10) << "share of a core: " << share;
  RecordProperty("core_percent", static_cast<int>(share * 100));
  EXPECT_TRUE(wait_until([&] { return pixels() == y; })) << daemon_.dump();
  EXPECT_EQ(daemon_.count("Daemon error"), 0u);
}

}  // namespace
}  // namespace vindle::test
