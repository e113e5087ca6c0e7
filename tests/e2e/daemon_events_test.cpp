// X events reaching the running daemon: real clicks and wheel steps on a module block, a change
// of the active window, and a bar window destroyed by another client.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon_helpers.hpp"

namespace vindle::test {
namespace {

// A bar with one clock in the centre whose two patterns are fixed texts: no tick ever changes
// it, so every frame comes from an event, and its pixels change only when the pattern does.
std::string clock_bar() {
  return quiet_bar(
      R"(modules_center = { "datetime" }, )"
      R"(modules = { datetime = { format = "clock", format_alt = "the alternate clock text" } })");
}

// How many lines after the first one containing `from`, and before the next one containing `to`
// (or the end), contain `fragment`.
std::size_t count_between(const std::vector<std::string>& lines, std::string_view from,
                          std::string_view to, std::string_view fragment) {
  auto begin = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return contains(l, from); });
  if (begin == lines.end()) return 0;
  ++begin;
  const auto end = std::find_if(
      begin, lines.end(), [&](const std::string& l) { return !to.empty() && contains(l, to); });
  return static_cast<std::size_t>(
      std::count_if(begin, end, [&](const std::string& l) { return contains(l, fragment); }));
}

// The clock bar, started and shown: its first frame, and the exposure of the newly mapped window
// answered.
class DaemonEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    d.write_lua(clock_bar());
    d.start();
    ASSERT_TRUE(wait_until([&] { return exposure_answered(d.lines()); })) << d.dump();
    bar = wait_for_single_bar(c.get());
    ASSERT_NE(bar, 0u);
  }

  XvfbServer x;
  DaemonProcess d{x.display()};
  x11::XcbConnectionPtr c = x.connect();
  xcb_window_t bar = 0;
};

TEST_F(DaemonEvents, ClicksAndWheelStepsReachTheBlockUnderThePointer) {
  // Empty bar space: the press is seen, nothing is hit and no frame is drawn.
  click(x, 20, 10, 1);
  ASSERT_TRUE(d.wait_for_line("DEBUG Button 1 pressed at (20, 10)")) << d.dump();

  // Button 2 on the clock reaches it with the root position; the clock ignores it, but a frame
  // follows the hit.
  click(x, 960, 12, 2);
  const std::string hit = "DEBUG Click hit module 'datetime' block 0 at root (960, 12)";
  ASSERT_TRUE(d.wait_for_line(hit)) << d.dump();
  ASSERT_TRUE(wait_until([&] { return count_between(d.lines(), hit, "", kFirstFrame) == 1; }))
      << d.dump();
  const auto lines = d.lines();
  EXPECT_EQ(count_between(lines, "Button 1 pressed at (20, 10)", "Button 2 pressed", "hit"), 0u)
      << d.dump();
  EXPECT_EQ(count_between(lines, "Button 1 pressed at (20, 10)", "Button 2 pressed", kFirstFrame),
            0u)
      << d.dump();
  // The frames so far are in the window: the clock shows its first pattern.
  const auto before = read_pixels(c.get(), bar, 0, 0, 1920, 32);
  ASSERT_NE(std::count(before.begin(), before.end(), before.front()), 1920 * 32);

  // Button 1 switches the clock to its other pattern, and the pixels follow.
  click(x, 961, 20, 1);
  ASSERT_TRUE(d.wait_for_line("Click hit module 'datetime' block 0 at root (961, 20)")) << d.dump();
  EXPECT_TRUE(wait_until([&] { return read_pixels(c.get(), bar, 0, 0, 1920, 32) != before; }));

  // Wheel steps go to the same block's scroll handler.
  click(x, 962, 5, 4);
  click(x, 962, 5, 5);
  EXPECT_TRUE(d.wait_for_line("DEBUG Scroll up on module 'datetime' block 0")) << d.dump();
  EXPECT_TRUE(d.wait_for_line("DEBUG Scroll down on module 'datetime' block 0")) << d.dump();
  EXPECT_EQ(d.count("Daemon error"), 0u);
}

TEST_F(DaemonEvents, ActiveWindowChangeRefreshesTheTitleAndDrawsWhileHidden) {
  ASSERT_EQ(d.request(R"({"command":"hide"})"), kOk);
  ASSERT_TRUE(d.wait_for_line("IPC: hide command received")) << d.dump();

  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  // Another root property first: ignored.
  const std::uint32_t zero = 0;
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root, intern_atom(c.get(), "_OTHER"),
                      XCB_ATOM_CARDINAL, 32, 1, &zero);
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root,
                      intern_atom(c.get(), "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &zero);
  round_trip(c.get());
  ASSERT_TRUE(d.wait_for_line("DEBUG _NET_ACTIVE_WINDOW changed, updating window title"))
      << d.dump();
  EXPECT_TRUE(wait_until([&] {
    return count_between(d.lines(), "_NET_ACTIVE_WINDOW changed", "", kFirstFrame) == 1;
  })) << d.dump();
  EXPECT_EQ(d.count("_NET_ACTIVE_WINDOW changed"), 1u);
}

TEST_F(DaemonEvents, BarWindowDestroyedByAnotherClientEndsTheDaemonInOrder) {
  xcb_destroy_window(c.get(), bar);
  round_trip(c.get());
  EXPECT_EQ(d.wait_exit(), 0) << d.dump();
  EXPECT_TRUE(lines_in_order(
      d.lines(), {" WARN Bar window destroyed externally", " INFO Event loop terminated",
                  " INFO Daemon shutdown complete", "Removed PID file"}));
  EXPECT_EQ(count_between(d.lines(), "Bar window destroyed externally", "", kFirstFrame), 0u)
      << "no frame after the window went";
  EXPECT_EQ(d.count("Daemon error"), 0u);
  EXPECT_TRUE(files_removed(d));
}

}  // namespace
}  // namespace vindle::test
