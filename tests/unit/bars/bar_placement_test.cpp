// The choice of what to do with a bar window after a change of monitors, or once the window
// manager has placed it, without an X server.

#include "bars/bar_placement.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vindle::bars {
namespace {

const x11::MonitorInfo kRight{"DUMMY1", 1920, 0, 1280, 1024, false};
constexpr std::uint16_t kHeight = 32;

TEST(BarPlacing, ChoosesFromWhereTheBarIsAndWhatHoldsIt) {
  const BarGeometry there{1920, 0, 1280, kHeight};
  struct Case {
    std::string what;
    BarSituation bar;
    bool other_output;
    bool visible;
    Placing expected;
  };
  // Each row: the bar as the daemon knows it ({asked, shown, framed, withdrawn, lost}), whether its
  // monitor is another output, whether the bars are shown, and the choice.
  const BarGeometry elsewhere{0, 0, 1920, kHeight};
  const std::pair<std::int16_t, std::int16_t> at_home{1920, 0};
  // clang-format off
  const Case cases[] = {
      {"unframed, where it belongs",
       {there, {}, false, false}, false, true, Placing::Leave},
      {"unframed, elsewhere: moved in place",
       {elsewhere, {}, false, false}, true, true, Placing::Fit},
      {"unframed, only as wide as the old mode",
       {{1920, 0, 1600, kHeight}, {}, false, false}, false, true, Placing::Fit},
      {"another height after a reload",
       {{1920, 0, 1280, 40}, {}, false, false}, false, true, Placing::Fit},
      {"framed and shown on its monitor",
       {there, at_home, true, false}, false, true, Placing::Leave},
      {"framed, its monitor moved on the same output: moved in place",
       {{1920, 200, 1280, kHeight}, {{1920, 200}}, true, false}, false, true, Placing::Fit},
      {"framed, to another output",
       {elsewhere, {{0, 0}}, true, false}, true, true, Placing::Withdraw},
      {"framed, to another output, not shown yet",
       {there, {}, true, false}, true, true, Placing::Withdraw},
      // An output that went and came back within one burst: the window manager moved the dock to
      // another output meanwhile, and the monitors look as they were.
      {"framed, shown under another monitor's bar",
       {there, {{0, kHeight}}, true, false}, false, true, Placing::Withdraw},
      {"framed, shown on the monitor's last column",
       {there, {{3199, 0}}, true, false}, false, true, Placing::Leave},
      {"framed, just past the monitor's right edge",
       {there, {{3200, 0}}, true, false}, false, true, Placing::Withdraw},
      {"framed, just below the monitor",
       {there, {{1920, 1024}}, true, false}, false, true, Placing::Withdraw},
      {"framed, still being taken in (not shown)",
       {there, {}, true, false}, false, true, Placing::Leave},
      {"hidden bars are moved in place, never withdrawn",
       {elsewhere, {{0, 0}}, true, false}, true, false, Placing::Fit},
      {"withdrawn already: placed once let go",
       {there, {}, true, true}, true, true, Placing::Wait},
      {"withdrawn, the window manager let go of the frame",
       {there, {}, false, true}, false, true, Placing::Wait},
      // A window manager that took the withdrawal for its own doing holds the bar unmapped.
      {"framed, not shown once the manager settled",
       {there, {}, true, false, true}, false, true, Placing::Withdraw},
      {"not shown and not framed: mapped again",
       {there, {}, false, false, true}, false, true, Placing::Map},
      {"not shown while the bars are hidden",
       {there, {}, true, false, true}, false, false, Placing::Leave},
      {"withdrawn and not shown: on its way",
       {there, {}, false, true, true}, false, true, Placing::Wait},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(choose_placing(c.bar, kRight, kHeight, c.other_output, c.visible), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace vindle::bars
