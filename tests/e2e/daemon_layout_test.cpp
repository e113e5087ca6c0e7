// Blocks stay in their places on the real daemon's bar: a long or many-lined script output never
// covers another group or runs out of the bar.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon_helpers.hpp"

namespace vindle::test {
namespace {

constexpr std::uint32_t kBackground = 0x203040;
constexpr int kWidth = 1920;
constexpr int kHeight = 32;

// A bar with a fixed text on the left, a script in the centre and the script "right", whose
// command is `right_exec`, on the right.
std::string bar_with_right_script(const std::string& right_exec) {
  return lua_bar(
      R"(background = "#203040", fonts = { "DejaVu Sans Mono:size=10" }, )"
      R"(modules_left = { "datetime" }, modules_center = { "script:mid" }, )"
      R"(modules_right = { "script:right" }, modules = { datetime = { format = "LEFT" }, )"
      R"(script = { mid = { exec = "echo MIDDLE" }, right = { exec = [[)" +
      right_exec + "]] } } }");
}

struct Bar {
  XvfbServer x;
  x11::XcbConnectionPtr conn = x.connect();
  DaemonProcess daemon{x.display()};
  xcb_window_t window = 0;

  std::vector<std::uint32_t> pixels() const {
    return read_pixels(conn.get(), window, 0, 0, kWidth, kHeight);
  }
  // The columns in [from, to) that hold something other than the background.
  std::vector<int> drawn_columns(const std::vector<std::uint32_t>& p, int from, int to) const {
    return non_background_columns(p, kWidth, kBackground, from, to);
  }
  // Reloads with the right script's command changed and waits until its block is drawn.
  void reload_with(const std::string& right_exec) {
    daemon.write_lua(bar_with_right_script(right_exec));
    const auto before = daemon.count("Configuration reloaded successfully");
    ASSERT_EQ(daemon.request(R"({"command":"reload"})"), kOk);
    ASSERT_TRUE(daemon.wait_for_count("Configuration reloaded successfully", before + 1))
        << daemon.dump();
  }
};

// Only the right group's own part of the bar changes, whatever the script prints: a 3,000-
// character line is cut where the centre group ends, and of several lines only the first shows.
TEST(DaemonLayout, ALongOrManyLinedScriptStaysInItsPlace) {
  Bar bar;
  ASSERT_TRUE(starts_drawing(bar.daemon, bar_with_right_script("echo ABC")));
  bar.window = wait_for_shown_bar(bar.conn.get());
  ASSERT_NE(bar.window, 0u) << bar.daemon.dump();

  // The first frame with all three groups: the left and centre texts end before the middle's
  // right, the right text near the right edge.
  std::vector<std::uint32_t> first;
  std::vector<int> left_and_centre, right;
  ASSERT_TRUE(wait_until([&] {
    first = bar.pixels();
    left_and_centre = bar.drawn_columns(first, 0, 1200);
    right = bar.drawn_columns(first, 1200, kWidth);
    return !left_and_centre.empty() && left_and_centre.back() > kWidth / 2 && !right.empty();
  })) << bar.daemon.dump();
  const int centre_end = left_and_centre.back();

  // A script output of 3,000 characters on one line. After the reload the two scripts' outputs
  // may come a tick apart: until the centre's has come, the long block rightly reaches the left
  // group, so the frame to check is the one that shows both.
  bar.reload_with("printf '%03000d' 7");
  const auto left_and_centre_untouched = [&](const std::vector<std::uint32_t>& p) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x <= centre_end; ++x) {
        if (p[y * kWidth + x] != first[y * kWidth + x]) return false;
      }
    }
    return true;
  };
  std::vector<std::uint32_t> now;
  ASSERT_TRUE(wait_until([&] {
    now = bar.pixels();
    return bar.drawn_columns(now, centre_end + 1, 1200).size() > 100 &&
           left_and_centre_untouched(now);
  })) << "the long block is drawn up to the centre group, which is left as it was\n"
      << bar.daemon.dump();
  // Cut there, not moved: its text is drawn from just after the centre group on.
  const auto long_columns = bar.drawn_columns(now, centre_end + 1, kWidth);
  ASSERT_FALSE(long_columns.empty());
  EXPECT_LE(long_columns.front(), centre_end + 1 + 8 + 8 + 2);

  // Several lines: the block shows its first line exactly as a script printing only it.
  bar.reload_with("printf 'ABC\\nXYZ\\nmore\\n'");
  EXPECT_TRUE(wait_until([&] { return bar.pixels() == first; }))
      << "the first line alone, as in the first frame\n"
      << bar.daemon.dump();
  EXPECT_EQ(bar.daemon.count("Daemon error"), 0u);
}

}  // namespace
}  // namespace vindle::test
