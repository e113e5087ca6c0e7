// The tray selection changing hands: another tray takes it, and once nobody holds it any more
// the bar takes it back and announces itself, so icons dock into it again; the bar never takes
// it from a tray that holds it.

#include <gtest/gtest.h>

#include <algorithm>

#include "modules/tray/tray.hpp"
#include "support/other_tray.hpp"
#include "support/tray_bar.hpp"
#include "support/tray_clients.hpp"
#include "support/tray_probe.hpp"
#include "support/wait.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray {
namespace {

using spdlog::level::info;
using spdlog::level::warn;
using test::DockClient;
using test::OtherTray;
using test::TrayBar;
using test::TrayProbe;

constexpr const char* kTakenBack =
    "No tray holds the system tray selection any more: taking it back";

class TraySelectionTest : public ::testing::Test {
 protected:
  bool lost() {
    return bar_.pump_until(
        [&] { return logs_.has(warn, "Lost the system tray selection to another tray"); });
  }
  // Pumps until the bar holds the selection again, as the server has it too.
  ::testing::AssertionResult takes_it_back() {
    if (!bar_.pump_until([&] { return TrayProbe::owns_selection(bar_.tray()); })) {
      return ::testing::AssertionFailure() << "the selection was not taken back";
    }
    if (owner() != TrayProbe::selection_window(bar_.tray())) {
      return ::testing::AssertionFailure() << "the server names another owner: " << owner();
    }
    return ::testing::AssertionSuccess();
  }
  xcb_window_t owner() { return test::tray_selection_owner(bar_.probe()); }
  // Waits until `tray`'s window is gone, then lets the bar handle every event that came before.
  void settle_after_quitting(const OtherTray& tray) {
    ASSERT_TRUE(test::wait_until(
        [&] { return !test::parent_window(bar_.probe(), tray.window()).has_value(); }));
    bar_.sync();
    bar_.pump();
  }

  log::Capture logs_;
  test::XvfbServer server_;
  TrayBar bar_{server_.display()};
};

TEST_F(TraySelectionTest, TakesTheSelectionBackWhenTheOtherTrayQuits) {
  DockClient before(server_.display());
  before.request_dock();
  ASSERT_TRUE(bar_.pump_until([&] { return TrayProbe::icon_count(bar_.tray()) == 1; }));
  test::ManagerListener listener(server_.display());

  OtherTray other(server_.display());
  other.take();
  ASSERT_TRUE(lost());
  ASSERT_TRUE(listener.next());  // the other tray's announcement
  EXPECT_FALSE(TrayProbe::owns_selection(bar_.tray()));

  other.quit();
  ASSERT_TRUE(takes_it_back());
  EXPECT_TRUE(logs_.has(info, kTakenBack));
  const auto announcement = listener.next();
  ASSERT_TRUE(announcement);
  EXPECT_EQ(announcement->data.data32[2], TrayProbe::selection_window(bar_.tray()));
  EXPECT_TRUE(logs_.has(info, fmt::format("Set _NET_SYSTEM_TRAY_VISUAL to {}",
                                          bar_.connection().screen().root_visual)));
  const auto orientation = test::read_property(
      bar_.probe(), TrayProbe::selection_window(bar_.tray()), "_NET_SYSTEM_TRAY_ORIENTATION");
  ASSERT_TRUE(orientation);
  EXPECT_EQ(orientation->items32(), std::vector<std::uint32_t>{0});

  // The icon the other tray did not take is still here, and an icon that comes now docks.
  DockClient after(server_.display());
  after.request_dock();
  ASSERT_TRUE(bar_.pump_until([&] { return TrayProbe::icon_count(bar_.tray()) == 2; }));
  EXPECT_TRUE(bar_.icon_position(after.window()));
  EXPECT_TRUE(bar_.icon_position(before.window()));
  EXPECT_EQ(bar_.block_width(), 52.0);

  // Lost and taken back once more: the selection changes hands as often as trays come and go.
  OtherTray again(server_.display());
  again.take();
  ASSERT_TRUE(bar_.pump_until([&] { return !TrayProbe::owns_selection(bar_.tray()); }));
  again.quit();
  EXPECT_TRUE(takes_it_back());
}

TEST_F(TraySelectionTest, NeverTakesTheSelectionFromATrayThatHoldsIt) {
  OtherTray first(server_.display());
  first.take();
  ASSERT_TRUE(lost());
  // A third tray takes the selection from the first, which then quits: the bar looks again and
  // leaves the selection with the third.
  OtherTray third(server_.display());
  third.take();
  first.quit();
  settle_after_quitting(first);
  EXPECT_EQ(owner(), third.window());
  EXPECT_FALSE(TrayProbe::owns_selection(bar_.tray()));
  EXPECT_FALSE(logs_.contains(kTakenBack));

  third.quit();
  EXPECT_TRUE(takes_it_back());
}

TEST_F(TraySelectionTest, ATrayThatStopsButKeepsItsWindowLeavesTheSelectionToUs) {
  DockClient icon(server_.display());
  icon.request_dock();
  ASSERT_TRUE(bar_.pump_until([&] { return TrayProbe::icon_count(bar_.tray()) == 1; }));
  OtherTray other(server_.display());
  other.take();
  ASSERT_TRUE(lost());
  // Asked by the bar, the other tray takes the icon over.
  std::vector<xcb_window_t> taken;
  ASSERT_TRUE(bar_.pump_until([&] {
    for (const xcb_window_t requested : other.dock_requests()) {
      other.embed(requested);
      taken.push_back(requested);
    }
    return TrayProbe::icon_count(bar_.tray()) == 0;
  }));
  EXPECT_EQ(taken, std::vector<xcb_window_t>{icon.window()});

  // It stops: the icon goes back to the root window and the selection is given up, while its
  // window stays. The icon coming back tells the bar to look.
  other.give_up();
  ASSERT_TRUE(takes_it_back());
  EXPECT_TRUE(test::parent_window(bar_.probe(), other.window()).has_value());
  // Its application docks it again on the announcement.
  icon.request_dock();
  EXPECT_TRUE(bar_.pump_until([&] { return bar_.icon_position(icon.window()).has_value(); }));
}

}  // namespace
}  // namespace vindle::modules::tray
