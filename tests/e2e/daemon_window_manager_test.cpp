// The bar under a real window manager (i3 on a private Xvfb): a managed dock that reserves its
// height, stays visible across a restart of the window manager, and is taken in by a window
// manager that starts after it.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "daemon_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

constexpr std::uint32_t kBarColor = 0x203040;
constexpr int kHeight = 32;
const Geometry kBarArea{0, 0, 1920, kHeight};
const Geometry kBelowTheBar{0, kHeight, 1920, 1080 - kHeight};

// i3 shows one workspace and leaves its windows `rect`: below the bar while it reserves its
// space, the whole screen while it reserves none.
bool one_workspace_in(const std::vector<Workspace>& workspaces, const Geometry& rect) {
  return workspaces.size() == 1 && workspaces[0].rect == rect;
}

class DaemonUnderI3 : public ::testing::Test {
 protected:
  void start_daemon() { ASSERT_TRUE(starts_drawing(d, quiet_bar(R"(background = "#203040")"))); }
  void start_i3() { i3.emplace(x.display(), dir.path()); }

  // The bar can be seen on the screen, above every other window, and i3 keeps its space free.
  ::testing::AssertionResult bar_shown_with_space_reserved() {
    std::vector<Workspace> workspaces;
    const bool shown = wait_until([&] {
      workspaces = i3_workspaces(*i3);
      return one_workspace_in(workspaces, kBelowTheBar) &&
             screen_mostly(c.get(), kBarArea, kBarColor);
    });
    if (shown) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "bar not shown with its space reserved;";
    for (const auto& w : workspaces) failure << " workspace on " << w.output << ": " << w.rect;
    return failure << "\n" << d.dump() << i3->log();
  }

  // A plain application window, mapped: i3 tiles it.
  xcb_window_t open_window(std::uint32_t color) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    const xcb_window_t w = xcb_generate_id(c.get());
    const std::uint32_t values[] = {color};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(c.get(), w);
    round_trip(c.get());
    return w;
  }

  XvfbServer x;
  TempDir dir;
  x11::XcbConnectionPtr c = x.connect();
  DaemonProcess d{x.display()};
  std::optional<I3Process> i3;
};

TEST_F(DaemonUnderI3, TheDockReservesItsHeightAndTiledWindowsStartBelowIt) {
  start_i3();
  start_daemon();
  ASSERT_TRUE(bar_shown_with_space_reserved());
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u);
  EXPECT_FALSE(window_state(c.get(), bar).override_redirect);
  EXPECT_EQ(geometry(c.get(), bar), kBarArea);

  constexpr std::uint32_t kWindowColor = 0x00c000;
  const xcb_window_t window = open_window(kWindowColor);
  ASSERT_TRUE(wait_until([&] { return geometry(c.get(), window).width > 300; }))
      << "i3 did not tile the window";
  EXPECT_GE(geometry(c.get(), window).y, kHeight);
  EXPECT_TRUE(screen_mostly(c.get(), kBarArea, kBarColor));

  // A fullscreen window covers the whole monitor, the bar included.
  i3->msg("fullscreen enable");
  EXPECT_TRUE(wait_until([&] { return screen_mostly(c.get(), kBarArea, kWindowColor); }))
      << geometry(c.get(), window);
  i3->msg("fullscreen disable");
  EXPECT_TRUE(wait_until([&] { return screen_mostly(c.get(), kBarArea, kBarColor); }));
  EXPECT_EQ(d.count("Daemon error"), 0u) << d.dump();
}

TEST_F(DaemonUnderI3, TheBarIsShownAgainAfterI3Restarts) {
  start_i3();
  start_daemon();
  ASSERT_TRUE(bar_shown_with_space_reserved());
  open_window(0x00c000);
  const xcb_window_t bar = wait_for_shown_bar(c.get());

  // In a restart i3 hands its windows back to the root and takes them in again: the bar window
  // is exposed once more and i3's socket answers again once it is managed.
  const auto exposed = d.count("Expose event on bar window");
  i3->msg("restart");
  ASSERT_TRUE(d.wait_for_count("Expose event on bar window", exposed + 1)) << d.dump();
  EXPECT_TRUE(bar_shown_with_space_reserved());
  EXPECT_EQ(wait_for_shown_bar(c.get()), bar);
  EXPECT_TRUE(d.running());
  EXPECT_EQ(d.count("Bar window destroyed externally"), 0u) << d.dump();
}

TEST_F(DaemonUnderI3, AWindowManagerStartedAfterTheBarTakesItIn) {
  start_daemon();
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  ASSERT_TRUE(wait_until([&] { return screen_mostly(c.get(), kBarArea, kBarColor); }));

  start_i3();
  EXPECT_TRUE(bar_shown_with_space_reserved());
  EXPECT_EQ(wait_for_shown_bar(c.get()), bar);
  EXPECT_EQ(geometry(c.get(), bar), kBarArea);
}

// Hidden, the bar gives its space back; shown again, i3 docks it again.
TEST_F(DaemonUnderI3, HidingTheBarGivesItsSpaceBack) {
  start_i3();
  start_daemon();
  ASSERT_TRUE(bar_shown_with_space_reserved());

  ASSERT_EQ(d.request(R"({"command":"hide"})"), kOk);
  EXPECT_TRUE(wait_until([&] {
    return one_workspace_in(i3_workspaces(*i3), Geometry{0, 0, 1920, 1080});
  }));

  ASSERT_EQ(d.request(R"({"command":"show"})"), kOk);
  EXPECT_TRUE(bar_shown_with_space_reserved());
}

// A new height asked of a managed dock on reload: i3 gives it the new height and reserves it.
TEST_F(DaemonUnderI3, AReloadedHeightIsReservedToo) {
  start_i3();
  start_daemon();
  ASSERT_TRUE(bar_shown_with_space_reserved());
  const xcb_window_t bar = wait_for_shown_bar(c.get());

  d.write_lua(quiet_bar(R"(background = "#203040", height = 40)"));
  d.send_signal(SIGHUP);
  EXPECT_TRUE(wait_until([&] {
    return one_workspace_in(i3_workspaces(*i3), Geometry{0, 40, 1920, 1040});
  })) << d.dump();
  EXPECT_EQ(geometry(c.get(), bar), (Geometry{0, 0, 1920, 40}));
  EXPECT_TRUE(wait_until([&] {
    return screen_mostly(c.get(), Geometry{0, 0, 1920, 40}, kBarColor);
  }));
}

}  // namespace
}  // namespace vindle::test
