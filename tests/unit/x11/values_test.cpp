/*
 * Checks the calculations that turn RandR records and bar geometry into monitor lists, strut
 * arrays and opacity values, without opening an X connection. Each table pairs plain input with
 * the exact result, and one loop runs the table through the function under test. The tests share
 * no state, so their order does not matter. A new case is one more row, and the text streamed
 * after an expectation tells which row failed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "x11/monitors.hpp"
#include "x11/window.hpp"

namespace vindle::x11 {
namespace {

// Builds one record from plain values. A `name` of nullopt stands for a CRTC whose output name is
// not available, which makes the list fall back to "CRTC-" and the id.
CrtcRecord crtc(xcb_randr_crtc_t id, std::int16_t x, std::int16_t y, std::uint16_t w,
                std::uint16_t h, std::vector<xcb_randr_output_t> outputs,
                std::optional<std::string> name) {
  return CrtcRecord{id, x, y, w, h, std::move(outputs), std::move(name)};
}

TEST(MonitorList, FiltersNamesMarksPrimaryAndSortsByX) {
  // `primary` is an output id, not a CRTC id, and 0 means that no output is primary.
  struct Case {
    const char* what;
    std::vector<CrtcRecord> crtcs;
    xcb_randr_output_t primary;
    std::vector<MonitorInfo> expected;
  };
  // CRTCs at the same x and y merge into one monitor, with width and height reduced separately:
  // 1280x1024, 1920x900 and 1600x1200 at (800, 0) give 1280x900, a size none of them has. That
  // monitor is primary because output 13 belongs to the third of them.
  const Case cases[] = {
      {"no CRTC", {}, 0, {}},
      {"width or height 0 is disabled",
       {crtc(1, 0, 0, 0, 1080, {10}, "A"), crtc(2, 0, 0, 1920, 0, {11}, "B"),
        crtc(3, 0, 0, 1920, 1080, {12}, "C")},
       0,
       {{"C", 0, 0, 1920, 1080, false}}},
      {"no output: named after the CRTC, never primary",
       {crtc(63, 0, 0, 800, 600, {}, std::nullopt)},
       0,
       {{"CRTC-63", 0, 0, 800, 600, false}}},
      {"unreadable output name: named after the CRTC",
       {crtc(64, 0, 0, 800, 600, {10}, std::nullopt)},
       10,
       {{"CRTC-64", 0, 0, 800, 600, true}}},
      {"primary when any output matches",
       {crtc(1, 0, 0, 800, 600, {10, 11}, "A"), crtc(2, 800, 0, 800, 600, {12}, "B")},
       11,
       {{"A", 0, 0, 800, 600, true}, {"B", 800, 0, 800, 600, false}}},
      {"primary 0 matches nothing",
       {crtc(1, 0, 0, 800, 600, {10}, "A")},
       0,
       {{"A", 0, 0, 800, 600, false}}},
      {"sorted by x, negative first, equal x in RandR order",
       {crtc(1, 1920, 0, 1280, 1024, {10}, "right"), crtc(2, 0, 0, 1920, 1080, {11}, "top"),
        crtc(3, -1280, 0, 1280, 1024, {12}, "left"), crtc(4, 0, 1080, 1920, 1080, {13}, "below")},
       0,
       {{"left", -1280, 0, 1280, 1024, false},
        {"top", 0, 0, 1920, 1080, false},
        {"below", 0, 1080, 1920, 1080, false},
        {"right", 1920, 0, 1280, 1024, false}}},
      {"mirrored: one monitor, the smallest size, named after the first CRTC",
       {crtc(1, 0, 0, 1920, 1080, {10}, "laptop"), crtc(2, 0, 0, 1280, 1024, {11}, "projector")},
       0,
       {{"laptop", 0, 0, 1280, 1024, false}}},
      {"mirrored: width and height each the smallest, primary when any is",
       {crtc(1, 800, 0, 1280, 1024, {10}, "A"), crtc(2, 0, 0, 800, 600, {11}, "left"),
        crtc(3, 800, 0, 1920, 900, {12}, "B"), crtc(4, 800, 0, 1600, 1200, {13}, "C")},
       13,
       {{"left", 0, 0, 800, 600, false}, {"A", 800, 0, 1280, 900, true}}},
      {"the same x at another y is another monitor; a disabled CRTC mirrors nothing",
       {crtc(1, 0, 0, 0, 0, {10}, "off"), crtc(2, 0, 0, 1920, 1080, {11}, "top"),
        crtc(3, 0, 1080, 1280, 1024, {12}, "below")},
       0,
       {{"top", 0, 0, 1920, 1080, false}, {"below", 0, 1080, 1280, 1024, false}}},
      {"invalid UTF-8 in a name is replaced",
       {crtc(1, 0, 0, 800, 600, {10}, std::string("HDMI\xff", 5))},
       0,
       {{"HDMI\uFFFD", 0, 0, 800, 600, false}}},
  };
  for (const auto& c : cases) {
    // Compares whole lists, so a wrong order or an extra monitor fails as well as a wrong field.
    EXPECT_EQ(build_monitor_list(c.crtcs, c.primary), c.expected) << c.what;
  }
}

TEST(MonitorList, DebugFormQuotesTheName) {
  const std::vector<MonitorInfo> list = {{"a\"b", -5, 0, 10, 20, true}, {"c", 0, 1, 2, 3, false}};
  EXPECT_EQ(debug_string(list),
            "[MonitorInfo { name: \"a\\\"b\", x: -5, y: 0, width: 10, height: 20, primary: true }, "
            "MonitorInfo { name: \"c\", x: 0, y: 1, width: 2, height: 3, primary: false }]");
  EXPECT_EQ(debug_string(std::vector<MonitorInfo>{}), "[]");
}

TEST(BarStruts, TopStrutReachesTheBarsBottomEdge) {
  struct Case {
    std::int16_t x, y;
    std::uint16_t w, h;
    std::uint32_t top, start_x, end_x;
  };
  // The top strut is y + h, so a bar at y 1080 with height 30 reserves 1110. The end column is
  // inclusive, x + w - 1. Negative columns wrap to 32 bits: -1280 becomes 0xFFFFFB00, and its end,
  // -1, becomes 0xFFFFFFFF. The last row needs sums wider than 16 bits.
  const Case cases[] = {
      {0, 0, 1920, 30, 30, 0, 1919},
      {0, 1080, 1920, 30, 1110, 0, 1919},
      {1920, 0, 1280, 32, 32, 1920, 3199},
      {-1280, 0, 1280, 32, 32, 0xFFFFFB00u, 0xFFFFFFFFu},
      {32767, 32767, 65535, 65535, 98302, 32767, 98301},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strut_values(c.x, c.y, c.w, c.h), (std::array<std::uint32_t, 4>{0, 0, c.top, 0}))
        << c.x << "," << c.y;
    // The top edge's start and end columns sit at indexes 8 and 9, after the four widths and the
    // ranges of the left and right edges.
    EXPECT_EQ(strut_partial_values(c.x, c.y, c.w, c.h),
              (std::array<std::uint32_t, 12>{0, 0, c.top, 0, 0, 0, 0, 0, c.start_x, c.end_x, 0, 0}))
        << c.x << "," << c.y;
  }
}

TEST(BarOpacity, ClampedScaledAndTruncated) {
  const double inf = std::numeric_limits<double>::infinity();
  // Half of 4294967295 is 2147483647.5, so the 0.5 row tells truncation from rounding. NaN needs a
  // row of its own because it compares false with both bounds, and converting it to an integer is
  // undefined.
  const std::pair<double, std::uint32_t> cases[] = {
      {1.0, 4294967295u}, {0.5, 2147483647u}, {0.0, 0u},          {1.5, 4294967295u},
      {-0.2, 0u},         {std::nan(""), 0u}, {inf, 4294967295u}, {-inf, 0u},
  };
  for (const auto& [opacity, value] : cases) EXPECT_EQ(opacity_value(opacity), value) << opacity;
}

}  // namespace
}  // namespace vindle::x11
