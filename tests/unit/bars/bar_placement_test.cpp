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
  const Case cases[] = {
      {"unframed, where it belongs",
       {there, std::nullopt, false, false},
       false,
       true,
       Placing::Leave},
      {"unframed, elsewhere: moved in place",
       {{0, 0, 1920, kHeight}, std::nullopt, false, false},
       true,
       true,
       Placing::Fit},
      {"unframed, only as wide as the old mode",
       {{1920, 0, 1600, kHeight}, {}, false, false},
       false,
       true,
       Placing::Fit},
      {"another height after a reload",
       {{1920, 0, 1280, 40}, {}, false, false},
       false,
       true,
       Placing::Fit},
      {"framed and shown on its monitor",
       {there, {{1920, 0}}, true, false},
       false,
       true,
       Placing::Leave},
      {"framed, its monitor moved on the same output: moved in place",
       {{1920, 200, 1280, kHeight}, {{1920, 200}}, true, false},
       false,
       true,
       Placing::Fit},
      {"framed, to another output",
       {{0, 0, 1920, kHeight}, {{0, 0}}, true, false},
       true,
       true,
       Placing::Withdraw},
      {"framed, to another output, not shown yet",
       {there, std::nullopt, true, false},
       true,
       true,
       Placing::Withdraw},
      // An output that went and came back within one burst: the window manager moved the dock
      // to another output meanwhile, and the monitors look as they were.
      {"framed, the window manager shows it under another monitor's bar",
       {there, {{0, kHeight}}, true, false},
       false,
       true,
       Placing::Withdraw},
      {"framed, the window manager shows it on the monitor's last column",
       {there, {{3199, 0}}, true, false},
       false,
       true,
       Placing::Leave},
      {"framed, just past the monitor's right edge",
       {there, {{3200, 0}}, true, false},
       false,
       true,
       Placing::Withdraw},
      {"framed, just below the monitor",
       {there, {{1920, 1024}}, true, false},
       false,
       true,
       Placing::Withdraw},
      {"framed, still being taken in (not shown)",
       {there, std::nullopt, true, false},
       false,
       true,
       Placing::Leave},
      {"hidden bars are moved in place, never withdrawn",
       {{0, 0, 1920, kHeight}, {{0, 0}}, true, false},
       true,
       false,
       Placing::Fit},
      {"withdrawn already: placed once let go",
       {there, std::nullopt, true, true},
       true,
       true,
       Placing::Wait},
      {"withdrawn, the window manager let go of the frame",
       {there, std::nullopt, false, true},
       false,
       true,
       Placing::Wait},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_placing(c.bar, kRight, kHeight, c.other_output, c.visible), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace vindle::bars
