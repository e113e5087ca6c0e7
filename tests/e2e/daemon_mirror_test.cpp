// Mirrored screens: a laptop shown on a projector as well. Its outputs' CRTCs share an origin, so
// the user sees one screen, and the daemon gives it one bar, laid out for what the smallest of
// them shows. Turning the mirror off gives each monitor its bar again; the tray's icons stay in
// the first bar throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "daemon_monitor_helpers.hpp"
#include "daemon_tray_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

struct MirrorCase {
  const char* name;
  bool under_i3;
  std::uint16_t width;  // of the projector, shown as a copy of DUMMY0 (1920x1080)
  std::uint16_t height;
};

void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class DaemonMirrored : public DaemonHotplug, public ::testing::WithParamInterface<MirrorCase> {
 protected:
  // What i3 leaves to the windows of its shown workspaces, whatever it named the outputs.
  std::vector<Geometry> reserved() const {
    std::vector<Geometry> rects;
    for (const auto& [output, rect] : workspace_rects(*i3)) rects.push_back(rect);
    std::sort(rects.begin(), rects.end(),
              [](const Geometry& a, const Geometry& b) { return a.x < b.x; });
    return rects;
  }

  void expect_reserved(const std::vector<Geometry>& expected) {
    if (!i3) return;
    std::vector<Geometry> now;
    EXPECT_TRUE(wait_until([&] {
      now = reserved();
      return now == expected;
    })) << ::testing::PrintToString(now)
        << "\n"
        << d->dump() << i3->log();
  }

  TempDir dir;
  std::optional<I3Process> i3;
};

TEST_P(DaemonMirrored, OneBarForTheMirroredScreenAndOneEachAgainAfterwards) {
  const auto& p = GetParam();
  d->write_lua(quiet_bar(R"(modules_left = { "datetime", "tray" }, modules_right = { "memory" })"));
  if (p.under_i3) i3.emplace(x->display(), dir.path());
  start();
  const xcb_window_t first = wait_for_bars(c.get(), {top_bar(0, 0, 1920)}).at(0).window;
  TrayApp gtk(TrayApp::Kind::StatusIcon, x->display(), "mirrored-icon");
  const auto icon = embedded_icon(gtk);
  ASSERT_TRUE(icon) << gtk.output() << d->dump();
  const auto docked = [&] {
    return parent_window(c.get(), *icon) == first &&
           window_state(c.get(), *icon).map_state == XCB_MAP_STATE_VIEWABLE;
  };
  ASSERT_TRUE(wait_until(docked)) << d->dump();

  // What every copy of the screen shows.
  const int width = std::min<int>(1920, p.width);
  const int height = std::min<int>(1080, p.height);
  change_monitors([&] { x->mirror("DUMMY1", p.width, p.height, "DUMMY0"); });
  auto bars = wait_for_bars(c.get(), {top_bar(0, 0, width)});
  ASSERT_EQ(bars.size(), 1u) << d->dump();
  EXPECT_EQ(bars[0].window, first);
  EXPECT_EQ(bar_windows(c.get()).size(), 1u) << "no second bar, shown or not";
  expect_struts(c.get(), first, 0, 0, width);
  expect_reserved({{0, kHeight, width, height - kHeight}});
  expect_presses_reach_both_ends(bars[0].where);
  EXPECT_TRUE(docked()) << d->dump();

  change_monitors([&] { x->add_monitor("DUMMY1", p.width, p.height, 1920, 0); });
  bars = wait_for_bars(c.get(), {top_bar(0, 0, 1920), top_bar(1920, 0, p.width)});
  ASSERT_EQ(bars.size(), 2u) << d->dump();
  EXPECT_EQ(bars[0].window, first);
  expect_reserved(
      {{0, kHeight, 1920, 1080 - kHeight}, {1920, kHeight, p.width, p.height - kHeight}});
  for (const auto& bar : bars) expect_presses_reach_both_ends(bar.where);
  EXPECT_TRUE(docked()) << d->dump();
}

INSTANTIATE_TEST_SUITE_P(Screens, DaemonMirrored,
                         ::testing::Values(MirrorCase{"SmallerProjector", false, 1280, 1024},
                                           MirrorCase{"SameSizeProjector", false, 1920, 1080},
                                           MirrorCase{"SmallerProjectorUnderI3", true, 1280, 1024},
                                           MirrorCase{"SameSizeProjectorUnderI3", true, 1920,
                                                      1080}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vindle::test
