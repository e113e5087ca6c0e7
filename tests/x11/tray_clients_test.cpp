// The XEmbed tray with real tray applications: yad and a GTK 3 status icon dock into the bar,
// receive clicks, leave no gap when they die, survive the death of the tray's process, move to
// another tray that takes the selection, and go back to the root window when the tray ends.

#include "support/tray_clients.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "modules/tray/tray.hpp"
#include "support/child.hpp"
#include "support/process.hpp"
#include "support/threads.hpp"
#include "support/tray_bar.hpp"
#include "support/tray_probe.hpp"
#include "support/wait.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray {
namespace {

using namespace std::chrono_literals;
using spdlog::level::info;
using spdlog::level::warn;
using test::TrayApp;
using test::TrayBar;
using test::TrayProbe;
using Kind = test::TrayApp::Kind;

class TrayClientsTest : public ::testing::Test {
 protected:
  // The docked window of a yad process: its icon window is a child of the embedder.
  std::optional<xcb_window_t> yad_icon() {
    bar_.sync();
    return test::child_with_class(bar_.probe(), bar_.window(), "yad");
  }

  log::Capture logs_;
  test::XvfbServer server_;
  TrayBar bar_{server_.display()};
};

TEST_F(TrayClientsTest, RealApplicationsDockIntoTheBar) {
  TrayApp yad(Kind::Yad, server_.display(), "yad icon");
  TrayApp gtk(Kind::StatusIcon, server_.display(), "vindle-icon");
  ASSERT_TRUE(bar_.pump_until([&] { return TrayProbe::icon_count(bar_.tray()) == 2; }))
      << yad.output() << gtk.output();
  const auto gtk_icon = bar_.wait_embedded(gtk);
  ASSERT_TRUE(gtk_icon) << gtk.output();
  ASSERT_TRUE(bar_.pump_until([&] { return yad_icon().has_value(); }));

  // Both are children of the bar window, side by side from the block's left edge plus padding,
  // each centred in its slot once the bar has followed the sizes the applications chose.
  const auto children = test::child_windows(bar_.probe(), bar_.window());
  EXPECT_EQ(children.size(), 2u);
  std::optional<std::pair<int, int>> gtk_at;
  std::optional<std::pair<int, int>> yad_at;
  EXPECT_TRUE(bar_.pump_until([&] {
    gtk_at = bar_.icon_slot(*gtk_icon);
    yad_at = bar_.icon_slot(*yad_icon());
    return gtk_at && yad_at && std::min(gtk_at->first, yad_at->first) == 104 &&
           std::max(gtk_at->first, yad_at->first) == 130 && gtk_at->second == 7 &&
           yad_at->second == 7;
  })) << (gtk_at ? gtk_at->first : -1)
      << "," << (gtk_at ? gtk_at->second : -1) << " and " << (yad_at ? yad_at->first : -1) << ","
      << (yad_at ? yad_at->second : -1);
  EXPECT_EQ(bar_.block_width(), 52.0);
  EXPECT_TRUE(logs_.contains(fmt::format("Docked icon {} at x=", *gtk_icon)));

  // yad is killed: its icon goes, the other takes the first slot, the block shrinks.
  const xcb_window_t yad_window = *yad_icon();
  yad.send_signal(SIGKILL);
  ASSERT_TRUE(bar_.pump_until([&] { return TrayProbe::icon_count(bar_.tray()) == 1; }));
  EXPECT_TRUE(logs_.has(info, fmt::format("Tray icon {} destroyed", yad_window)));
  EXPECT_EQ(bar_.block_width(), 26.0);
  EXPECT_EQ(bar_.icon_slot(*gtk_icon), (std::pair{104, 7}));
  EXPECT_EQ(test::child_windows(bar_.probe(), bar_.window()).size(), 1u);
}

TEST_F(TrayClientsTest, AClickOnADockedIconReachesItsApplication) {
  TrayApp gtk(Kind::StatusIcon, server_.display(), "clicked-icon");
  const auto icon = bar_.wait_embedded(gtk);
  ASSERT_TRUE(icon) << gtk.output();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.icon_position(*icon).has_value(); }));
  ASSERT_TRUE(test::wait_until(
      [&] { return test::window_state(bar_.probe(), *icon).map_state == XCB_MAP_STATE_VIEWABLE; }));

  const auto click = [&](const char* button) {
    const auto result = test::run_program({"/usr/bin/xdotool", "mousemove", "--window",
                                           std::to_string(*icon), "5", "5", "click", button},
                                          {{"DISPLAY", server_.display()}});
    ASSERT_EQ(result.status, 0) << result.err;
  };
  click("1");
  EXPECT_TRUE(gtk.wait_for_output("button 1")) << gtk.output();
  click("3");
  EXPECT_TRUE(gtk.wait_for_output("button 3")) << gtk.output();
}

TEST_F(TrayClientsTest, TheOrderlyEndHandsIconsBackToTheRootWindow) {
  TrayApp gtk(Kind::StatusIcon, server_.display(), "released-icon");
  test::DockClient shown(server_.display());
  shown.request_dock();
  test::DockClient hidden(server_.display());
  hidden.request_dock();
  const auto icon = bar_.wait_embedded(gtk);
  ASSERT_TRUE(icon) << gtk.output();
  ASSERT_TRUE(bar_.pump_until([&] { return TrayProbe::icon_count(bar_.tray()) == 3; }));
  // Hidden only once the server shows it: the tray maps a new icon itself.
  ASSERT_TRUE(bar_.wait_shown(hidden.window()));
  hidden.unmap();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 52.0; }));

  bar_.tray().release();
  bar_.sync();
  EXPECT_TRUE(logs_.has(info, "Released system tray selection"));
  // Mapped or not, every icon is back on the root window, unmapped; the selection is free.
  for (const xcb_window_t w : {shown.window(), hidden.window()}) {
    EXPECT_EQ(test::parent_window(bar_.probe(), w), bar_.connection().root());
    EXPECT_EQ(test::window_state(bar_.probe(), w).map_state, XCB_MAP_STATE_UNMAPPED);
  }
  EXPECT_EQ(test::tray_selection_owner(bar_.probe()), XCB_NONE);
  // The application notices (GTK then replaces its icon window by a new one) and lives on,
  // waiting for the next tray.
  EXPECT_TRUE(gtk.wait_for_output("unembedded")) << gtk.output();
  EXPECT_TRUE(gtk.running());
  EXPECT_TRUE(
      test::wait_until([&] { return test::child_windows(bar_.probe(), bar_.window()).empty(); }));

  // Releasing twice does nothing more.
  logs_.clear();
  bar_.tray().release();
  EXPECT_FALSE(logs_.contains("Released"));

  // A new tray gets the application's icon back.
  TrayBar next(server_.display());
  EXPECT_TRUE(next.wait_embedded(gtk, 2)) << gtk.output();
  EXPECT_TRUE(next.pump_until([&] { return next.icon_position(*gtk.embedded(2)).has_value(); }));
}

TEST_F(TrayClientsTest, AnotherTrayTakingTheSelectionGetsTheIcons) {
  TrayApp gtk(Kind::StatusIcon, server_.display(), "moving-icon");
  const auto icon = bar_.wait_embedded(gtk);
  ASSERT_TRUE(icon) << gtk.output();
  ASSERT_TRUE(bar_.pump_until([&] { return bar_.block_width() == 26.0; }));

  // A second tray host starts and takes the selection from us.
  const xcb_window_t our_selection_window = TrayProbe::selection_window(bar_.tray());
  TrayBar other(server_.display());
  ASSERT_TRUE(TrayProbe::has_xembed(other.tray()));
  EXPECT_EQ(test::tray_selection_owner(bar_.probe()), TrayProbe::selection_window(other.tray()));
  ASSERT_TRUE(bar_.pump_until(
      [&] { return logs_.has(warn, "Lost the system tray selection to another tray"); }));
  EXPECT_FALSE(TrayProbe::owns_selection(bar_.tray()));
  bar_.sync();
  EXPECT_FALSE(test::parent_window(bar_.probe(), our_selection_window).has_value());

  // The new tray takes our icon straight out of our window: the application never sees it
  // undocked, so it does not drop it. Ours shows no block any more.
  ASSERT_TRUE(test::wait_until([&] {
    bar_.pump();
    other.pump();
    return TrayProbe::icon_count(other.tray()) == 1 && TrayProbe::icon_count(bar_.tray()) == 0;
  })) << gtk.output();
  EXPECT_TRUE(logs_.has(info, fmt::format("Tray icon {} left the tray", *icon)));
  EXPECT_EQ(bar_.block_width(), 0.0);
  EXPECT_EQ(other.block_width(), 26.0);
  EXPECT_TRUE(other.pump_until([&] { return other.icon_position(*icon).has_value(); }));
  EXPECT_EQ(gtk.output().find("unembedded"), std::string::npos) << gtk.output();

  // New icons go to the new tray; a dock request that still reaches one of our windows is not
  // taken, since it would steal the icon from the new tray.
  test::DockClient newcomer(server_.display());
  newcomer.request_dock();
  ASSERT_TRUE(other.pump_until([&] { return other.icon_position(newcomer.window()).has_value(); }));
  newcomer.send_opcode(test::kRequestDock, newcomer.window(), bar_.window());
  ASSERT_TRUE(bar_.pump_until([&] {
    return logs_.has(info, fmt::format("Ignored dock request for window {}: another tray holds "
                                       "the selection",
                                       newcomer.window()));
  }));
  EXPECT_EQ(TrayProbe::icon_count(bar_.tray()), 0u);

  // Our end leaves the other tray's icons and selection alone.
  logs_.clear();
  bar_.tray().release();
  bar_.sync();
  EXPECT_FALSE(logs_.contains("Released"));
  other.pump();
  EXPECT_EQ(TrayProbe::icon_count(other.tray()), 2u);
  EXPECT_EQ(test::parent_window(bar_.probe(), *icon), other.window());
  EXPECT_EQ(test::tray_selection_owner(bar_.probe()), TrayProbe::selection_window(other.tray()));
}

// Starts a process that runs a tray until it is killed; the embedder window's id comes through
// `report`.
test::ChildProcess run_tray_in_child(const std::string& display, int report) {
  return test::ChildProcess(test::fork_call(
      [&] {
        TrayBar bar(display);
        const xcb_window_t window = bar.window();
        if (write(report, &window, sizeof window) != sizeof window) return 1;
        for (;;) {
          pollfd fd{bar.connection().file_descriptor(), POLLIN, 0};
          poll(&fd, 1, -1);
          bar.pump();
        }
      },
      SIGKILL));
}

TEST(TrayProcessDeath, IconsSurviveAKilledTrayAndDockWithTheNext) {
  // The tray process is forked from this one and runs more than async-signal-safe code: that is
  // sound only while this process has no other thread.
  ASSERT_EQ(test::thread_ids().size(), 1u) << "run this test in a process of its own";
  test::XvfbServer server;
  TrayApp gtk(Kind::StatusIcon, server.display(), "surviving-icon");
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  auto tray_process = run_tray_in_child(server.display(), report[1]);
  close(report[1]);
  xcb_window_t embedder = XCB_NONE;
  ASSERT_EQ(read(report[0], &embedder, sizeof embedder), static_cast<ssize_t>(sizeof embedder));
  close(report[0]);

  // The tray runs in the other process: only wait here.
  ASSERT_TRUE(test::wait_until([&] { return gtk.embedded().has_value(); })) << gtk.output();
  const xcb_window_t icon = *gtk.embedded();
  auto probe = server.connect();
  ASSERT_TRUE(test::wait_until([&] { return test::parent_window(probe.get(), icon) == embedder; }));
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(probe.get(), icon, XCB_CW_EVENT_MASK, &mask);
  test::round_trip(probe.get());

  // The tray's process dies without a word: the server moves the icon window to the root window
  // instead of destroying it with the embedder.
  tray_process.signal(SIGKILL);
  ASSERT_TRUE(tray_process.wait(10s));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(probe.get())).data->root;
  std::optional<std::uint8_t> first;
  ASSERT_TRUE(test::wait_until([&] {
    while (x11::EventPtr event{xcb_poll_for_event(probe.get())}) {
      const auto kind = event->response_type & 0x7f;
      if (kind == XCB_DESTROY_NOTIFY && !first) first = kind;
      if (kind == XCB_REPARENT_NOTIFY && !first &&
          reinterpret_cast<const xcb_reparent_notify_event_t&>(*event).parent == root) {
        first = kind;
      }
    }
    return first.has_value();
  }));
  EXPECT_EQ(*first, XCB_REPARENT_NOTIFY) << "the icon window was destroyed with the embedder";
  EXPECT_FALSE(test::parent_window(probe.get(), embedder).has_value());
  // The application notices and lives on (GTK replaces its icon window by a new one).
  EXPECT_TRUE(gtk.wait_for_output("unembedded")) << gtk.output();
  EXPECT_TRUE(gtk.running()) << gtk.output();

  // The next tray gets the application's icon.
  TrayBar next(server.display());
  const auto again = next.wait_embedded(gtk, 2);
  ASSERT_TRUE(again) << gtk.output();
  // The application sees itself embedded when its window lands in ours: the tray counts it once
  // it hears of that too.
  EXPECT_TRUE(next.pump_until([&] {
    return next.icon_position(*again).has_value() && TrayProbe::icon_count(next.tray()) == 1;
  }));
}

}  // namespace
}  // namespace vindle::modules::tray
