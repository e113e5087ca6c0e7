/*
 * Checks where Layout puts the blocks of its left, centre and right groups, and what a
 * PositionedBlock draws once placed. The placement tests run compute with a measurer of fixed
 * character width, so each expected rectangle can be worked out by hand. The rendering tests skip
 * compute: they build a PositionedBlock directly, draw it with a real TextRenderer and read the
 * canvas's pixels. Those that involve text compare against measured sizes or bounds, since glyph
 * shapes depend on the installed font.
 */
#include "render/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixels.hpp"

namespace vindle::render {
namespace {

using testing::Canvas;

// Every byte of text is 10 pixels wide; lines are 12 high.
class FixedMeasurer : public TextMeasurer {
 public:
  // Ignores the cairo context, which lets the placement tests pass a null one, and the font size.
  // Width counts bytes, so test texts should stay ASCII.
  TextSize measure_with_size(cairo_t*, std::string_view text,
                             std::optional<double>) const override {
    return {10.0 * static_cast<double>(text.size()), 12.0};
  }
};

Block block(std::string text, BlockStyle style = {}) {
  return Block{std::move(style), std::move(text)};
}

BlockStyle padded(double left, double right) {
  BlockStyle style;
  style.padding = Insets{left, right, 0, 0};
  return style;
}

// Takes the style by value, so it can wrap another helper's result, as in with_margin(padded(8,
// 8), 4, 6).
BlockStyle with_margin(BlockStyle style, double left, double right) {
  style.margin = Insets{left, right, 3, 3};  // top and bottom have no effect
  return style;
}

BlockStyle limited(std::optional<double> min, std::optional<double> max, double margin = 0) {
  BlockStyle style = with_margin({}, margin, margin);
  style.min_width = min;
  style.max_width = max;
  return style;
}

// Doubles are compared exactly. This works because the cases are chosen to give whole-number
// positions and widths.
struct Placed {
  std::string text;
  double x, y, width, height;
  // Set for a block shortened at another group or the bar's edge. A block narrowed by its
  // max_width expects false.
  bool cut = false;
  bool operator==(const Placed&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print mismatched placements
// readably, so it must stay in the namespace of Placed.
void PrintTo(const Placed& p, std::ostream* os) {
  *os << p.text << "@(" << p.x << "," << p.y << " " << p.width << "x" << p.height << ")"
      << (p.cut ? " cut" : "");
}

BlockStyle kept_whole() {
  BlockStyle style;
  style.keep_whole = true;
  return style;
}

struct PlacementCase {
  std::string name;
  Layout layout;
  Insets padding;
  double width, height;
  // In the order compute returns them: left group, centre group, then the right group from its
  // last block to its first.
  std::vector<Placed> expected;
};

// Where the case's layout places its blocks, measured by a FixedMeasurer.
std::vector<Placed> placements(const PlacementCase& c) {
  FixedMeasurer measurer;
  std::vector<Placed> placed;
  for (const auto& p : c.layout.compute(measurer, nullptr, c.padding, c.width, c.height)) {
    placed.push_back({p.block.text, p.x, p.y, p.width, p.height, p.cut});
  }
  return placed;
}

// For the left group a cursor starts at the left padding and advances by each block's width
// including margins. "abcde" takes 50 + 16 padding + 10 margins = 76: it is placed at 8 + 4 = 12,
// is 76 - 10 = 66 wide, and the next block starts at 8 + 76 = 84. A min_width of 100 with margins
// of 10 on both sides likewise leaves 80 for the block itself.
TEST(LayoutCompute, PlacesGroups) {
  // The centre group is centred in the width between the paddings: 8 + (976 - 200) / 2 = 396. The
  // right group is laid out backwards from the right padding: with margins, "b" is at 100 - 5 - 10
  // = 85, its outer edge is 85 - 4 = 81, and "a" is at 81 - 3 - 10 = 68.
  const PlacementCase cases[] = {
      {"empty layout", {}, {8, 16, 0, 0}, 1000, 32, {}},
      {"margins and padding: measured 76, placed 4 after the cursor, 66 wide",
       {{block("abcde", with_margin(padded(8, 8), 4, 6)), block("x")}, {}, {}},
       {8, 16, 0, 0},
       1000,
       32,
       {{"abcde", 12, 0, 66, 32}, {"x", 84, 0, 10, 32}}},
      {"y and height from the bar padding, whatever the text height",
       {{block("ab", padded(8, 8))}, {}, {}},
       {0, 0, 5, 7},
       500,
       40,
       {{"ab", 0, 5, 36, 28}}},
      {"min_width raises the width",
       {{block("ab", limited(100, {}))}, {}, {}},
       {0, 0, 0, 0},
       500,
       30,
       {{"ab", 0, 0, 100, 30}}},
      {"min_width includes the margins",
       {{block("ab", limited(100, {}, 10)), block("c")}, {}, {}},
       {0, 0, 0, 0},
       500,
       30,
       {{"ab", 10, 0, 80, 30}, {"c", 100, 0, 10, 30}}},
      {"max_width wins over a larger min_width",
       {{block("ab", limited(100, 60))}, {}, {}},
       {0, 0, 0, 0},
       500,
       30,
       {{"ab", 0, 0, 60, 30}}},
      {"max_width cuts a long block",
       {{block("abcdefghij", limited({}, 40))}, {}, {}},
       {0, 0, 0, 0},
       500,
       30,
       {{"abcdefghij", 0, 0, 40, 30}}},
      {"centre group centred between the paddings",
       {{}, {block("abcdefghij"), block("0123456789")}, {}},
       {8, 16, 0, 0},
       1000,
       32,
       {{"abcdefghij", 396, 0, 100, 32}, {"0123456789", 496, 0, 100, 32}}},
      {"centre group wider than the bar: centred, cut at the bar's edges",
       {{}, {block(std::string(30, 'w'))}, {}},
       {10, 10, 0, 0},
       200,
       32,
       {{std::string(30, 'w'), 0, 0, 200, 32, true}}},
      {"right group from its last block, returned in that order",
       {{}, {}, {block("B1abc"), block("B2abc")}},
       {8, 16, 0, 0},
       1000,
       32,
       {{"B2abc", 934, 0, 50, 32}, {"B1abc", 884, 0, 50, 32}}},
      {"right group with margins",
       {{}, {}, {block("a", with_margin({}, 2, 3)), block("b", with_margin({}, 4, 5))}},
       {0, 0, 0, 0},
       100,
       20,
       {{"b", 85, 0, 10, 20}, {"a", 68, 0, 10, 20}}},
      {"left, centre, then right reversed; the left group is cut where the centre starts",
       {{block(std::string(60, 'l'))}, {block("cc")}, {block("r1"), block("r2")}},
       {0, 0, 0, 0},
       500,
       30,
       {{std::string(60, 'l'), 0, 0, 240, 30, true},
        {"cc", 240, 0, 20, 30},
        {"r2", 480, 0, 20, 30},
        {"r1", 460, 0, 20, 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before compute runs, to show that placing the blocks leaves the left group as it was.
    const Layout before = c.layout;
    EXPECT_EQ(placements(c), c.expected);
    EXPECT_EQ(c.layout.left, before.left);
  }
}

// Groups keep their places and never overlap: a block that would reach into the next group (or
// out of the bar) is cut there, never moved; blocks that fit are placed as ever, and the tray's
// block, kept whole, is never cut. (10 pixels a character, no padding unless said.)
TEST(LayoutCompute, CutsBlocksWhereTheyMeetAnotherGroup) {
  const std::string long_text(100, 's');  // 1000 pixels
  // A cut moves the edge that faces the other group. In the first case the centre group spans 225
  // to 275 and "r" starts at 490, so the long block keeps 490 - 275 = 215. The limit itself is
  // allowed: 47 characters centred span 15 to 485 and lose 5 pixels to the right group at 480,
  // while 46 span 20 to 480 and stay whole.
  const PlacementCase cases[] = {
      {"a long right block is cut where the centre group ends",
       {{block("ws")}, {block("clock")}, {block(long_text), block("r")}},
       {0, 0, 0, 0},
       500,
       30,
       {{"ws", 0, 0, 20, 30},
        {"clock", 225, 0, 50, 30},
        {"r", 490, 0, 10, 30},
        {long_text, 275, 0, 215, 30, true}}},
      {"without a centre group, where the left group ends",
       {{block("ws")}, {}, {block(long_text)}},
       {0, 0, 0, 0},
       500,
       30,
       {{"ws", 0, 0, 20, 30}, {long_text, 20, 0, 480, 30, true}}},
      {"alone, at the bar's left edge (not its padding)",
       {{}, {}, {block(long_text)}},
       {8, 16, 0, 0},
       500,
       30,
       {{long_text, 0, 0, 484, 30, true}}},
      {"a block wholly past the limit keeps no room; its margins are cut with it",
       {{block("ws")}, {}, {block(long_text), block("a", with_margin({}, 5, 5)), block("r")}},
       {0, 0, 0, 0},
       300,
       30,
       {{"ws", 0, 0, 20, 30},
        {"r", 290, 0, 10, 30},
        {"a", 275, 0, 10, 30},
        {long_text, 20, 0, 250, 30, true}}},
      {"a long left block is cut where the right group starts",
       {{block("l"), block(long_text)}, {}, {block("r")}},
       {0, 0, 0, 0},
       500,
       30,
       {{"l", 0, 0, 10, 30}, {long_text, 10, 0, 480, 30, true}, {"r", 490, 0, 10, 30}}},
      {"alone, at the bar's right edge",
       {{block(long_text, padded(8, 8))}, {}, {}},
       {8, 16, 0, 0},
       500,
       30,
       {{long_text, 8, 0, 492, 30, true}}},
      {"a long centre block is cut where the right group starts",
       {{}, {block(std::string(47, 'c'))}, {block("rr")}},
       {0, 0, 0, 0},
       500,
       30,
       {{std::string(47, 'c'), 15, 0, 465, 30, true}, {"rr", 480, 0, 20, 30}}},
      {"a centre block that just fits is not cut",
       {{}, {block(std::string(46, 'c'))}, {block("rr")}},
       {0, 0, 0, 0},
       500,
       30,
       {{std::string(46, 'c'), 20, 0, 460, 30}, {"rr", 480, 0, 20, 30}}},
      {"a centre and a right group that both reach into each other meet halfway",
       {{}, {block(std::string(40, 'c'))}, {block(std::string(40, 'r'))}},
       {0, 0, 0, 0},
       500,
       30,
       {{std::string(40, 'c'), 50, 0, 325, 30, true},
        {std::string(40, 'r'), 375, 0, 125, 30, true}}},
      {"a left and a right group without a centre likewise",
       {{block(std::string(40, 'l'))}, {}, {block(std::string(40, 'r'))}},
       {10, 10, 0, 0},
       500,
       30,
       {{std::string(40, 'l'), 10, 0, 240, 30, true},
        {std::string(40, 'r'), 250, 0, 240, 30, true}}},
      {"a cut block keeps its margin before the cut",
       {{block(long_text, with_margin({}, 4, 6))}, {}, {}},
       {0, 0, 0, 0},
       500,
       30,
       {{long_text, 4, 0, 490, 30, true}}},
      {"the tray's block is never cut; the groups beside it end where it starts",
       {{block(long_text)}, {block("cc")}, {block(std::string(30, 't'), kept_whole())}},
       {0, 0, 0, 0},
       400,
       30,
       {{long_text, 0, 0, 100, 30, true},
        {"cc", 190, 0, 0, 30, true},
        {std::string(30, 't'), 100, 0, 300, 30}}},
  };
  // Where centre and right reach into each other, they meet at 375, midway between the centre
  // group's middle at 250 and the right end at 500, not in the middle of their overlap. Left and
  // right alone meet at 250, midway between the paddings' edges at 10 and 490. The tray case shows
  // that a block covered entirely keeps its x: "cc" stays at 190 with width 0, because the tray's
  // block starts at 100.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placements(c), c.expected);
  }
}

TEST(LayoutCompute, PositionedBlocksCarryTheirBlocks) {
  BlockStyle style = padded(8, 8);
  // Colour and radius play no part in placement, so they show that the whole style is carried
  // along and not just what compute needs.
  style.foreground = Color{0.5, 0.5, 0.5, 1.0};
  style.radius = 4;
  Layout layout{{block("left", style)}, {}, {}};
  FixedMeasurer measurer;
  const auto placed = layout.compute(measurer, nullptr, {}, 100, 20);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].block, layout.left[0]);
}

const std::vector<std::string> kMono{"DejaVu Sans Mono:size=10"};
// Each colour fills a single channel, so a pixel's channel tells which part of the block painted
// it.
const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};
const Color kBlue{0, 0, 1, 1};

// Renders one block over the whole of a 200 x 30 canvas at (0, 0) with no text.
Canvas render_alone(const BlockStyle& style, double width = 200, double height = 30) {
  // The canvas keeps this size whatever block size is asked for; same_pixels relies on it.
  Canvas canvas(200, 30);
  TextRenderer text(kMono);
  PositionedBlock{Block{style, ""}, 0, 0, width, height}.render(canvas.cr.get(), text);
  return canvas;
}

TEST(PositionedBlockRender, SquareBackgroundFillsTheRectangle) {
  BlockStyle style;
  style.background = Background::solid(kBlue);
  Canvas canvas(200, 30);
  TextRenderer text(kMono);
  PositionedBlock{Block{style, ""}, 20, 5, 100, 20}.render(canvas.cr.get(), text);
  EXPECT_EQ(canvas.painted_in(20, 5, 120, 25), 100 * 20);
  // The same count over the whole canvas as inside the rectangle means that nothing was painted
  // outside it.
  EXPECT_EQ(canvas.painted_in(0, 0, 200, 30), 100 * 20);
  EXPECT_EQ(canvas.pixel(20, 5), 0xff0000ffu);
}

TEST(PositionedBlockRender, NoneBackgroundPaintsNothing) {
  const Canvas canvas = render_alone(BlockStyle{});
  EXPECT_EQ(canvas.painted_in(0, 0, 200, 30), 0);
}

TEST(PositionedBlockRender, RadiusRoundsTheCorners) {
  BlockStyle style;
  style.background = Background::solid(kBlue);
  style.radius = 10;
  const Canvas canvas = render_alone(style);
  // Besides the four corner pixels, (2, 1) is tested: even its nearest point, (3, 2), is about
  // 10.6 from the arc's centre at (10, 10), outside the radius of 10.
  for (auto [x, y] : {std::pair{0, 0}, {199, 0}, {0, 29}, {199, 29}, {2, 1}}) {
    EXPECT_EQ(canvas.alpha(x, y), 0u) << x << "," << y;
  }
  EXPECT_EQ(canvas.pixel(100, 15), 0xff0000ffu);
  EXPECT_EQ(canvas.pixel(10, 0), 0xff0000ffu);  // the straight edge starts after the radius
  EXPECT_EQ(canvas.pixel(0, 15), 0xff0000ffu);
}

// Reads a fixed 200 x 30 area, so both canvases must be at least that large.
bool same_pixels(const Canvas& a, const Canvas& b) {
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
    }
  }
  return true;
}

TEST(PositionedBlockRender, RadiusIsLimitedToHalfTheHeight) {
  auto rounded = [](double radius) {
    BlockStyle style;
    style.background = Background::solid(kBlue);
    style.radius = radius;
    return render_alone(style);
  };
  const Canvas fifteen = rounded(15);
  // The block is 30 high, so a radius of 20 is drawn as 15. The check with 14 below shows that the
  // comparison does notice a difference of one pixel in the radius.
  EXPECT_TRUE(same_pixels(rounded(20), fifteen));
  EXPECT_FALSE(same_pixels(rounded(14), fifteen));
  // The left end is a half circle: full at mid-height, empty towards the corners.
  EXPECT_EQ(fifteen.pixel(1, 15), 0xff0000ffu);
  // The arc's centre is (15, 15). The nearest point of this pixel, (1, 9), is about 15.2 away,
  // just outside the radius.
  EXPECT_EQ(fifteen.alpha(0, 8), 0u);
  EXPECT_EQ(fifteen.pixel(16, 0), 0xff0000ffu);
}

TEST(PositionedBlockRender, GradientIsLaidOverTheBlock) {
  BlockStyle style;
  style.background =
      Background::gradient(Gradient::Linear{LinearDirection::Horizontal, {{kRed, 0}, {kBlue, 1}}});
  Canvas canvas(200, 30);
  TextRenderer text(kMono);
  PositionedBlock{Block{style, ""}, 100, 0, 100, 30}.render(canvas.cr.get(), text);
  // The gradient must start at the block's x of 100. Laid over the canvas instead, it would
  // already be half blue there.
  EXPECT_EQ(canvas.alpha(99, 15), 0u);
  EXPECT_GE(canvas.red(100, 15), 250u);
  EXPECT_GE(canvas.blue(199, 15), 250u);
}

TEST(PositionedBlockRender, LinesRunOverTheFullWidthInsideTheBlock) {
  BlockStyle style;
  style.background = Background::solid(kBlue);
  style.radius = 10;
  style.overline = LineStyle{kRed, 2};
  style.underline = LineStyle{kGreen, 3};
  const Canvas canvas = render_alone(style);
  // The end columns 0 and 199 matter: the lines are full-width bars that the corner radius does
  // not clip. The overline fills rows 0 and 1, the underline rows 27 to 29.
  for (int x : {0, 100, 199}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(canvas.pixel(x, 0), 0xffff0000u);
    EXPECT_EQ(canvas.pixel(x, 1), 0xffff0000u);
    EXPECT_EQ(canvas.pixel(x, 27), 0xff00ff00u);
    EXPECT_EQ(canvas.pixel(x, 29), 0xff00ff00u);
  }
  EXPECT_EQ(canvas.pixel(100, 2), 0xff0000ffu);
  EXPECT_EQ(canvas.pixel(100, 26), 0xff0000ffu);
  EXPECT_EQ(canvas.alpha(0, 2), 0u);  // rounded corner below the overline
}

// Columns [x0, x1) holding some painted pixel.
std::pair<int, int> painted_columns(const Canvas& canvas, int width, int height) {
  // These starting values make a blank canvas return {width, 0}, a range that holds no column.
  int first = width, last = -1;
  for (int x = 0; x < width; ++x) {
    if (canvas.painted_in(x, 0, x + 1, height) > 0) {
      first = std::min(first, x);
      last = x;
    }
  }
  return {first, last + 1};
}

TEST(PositionedBlockRender, TextSitsInsideThePaddingCentredVertically) {
  Canvas canvas(200, 30);
  TextRenderer text(kMono);
  BlockStyle style = padded(20, 20);
  style.foreground = kGreen;
  PositionedBlock{Block{style, "Hello"}, 10, 0, 150, 30}.render(canvas.cr.get(), text);
  const auto [x0, x1] = painted_columns(canvas, 200, 30);
  const TextSize size = text.measure_with_size(canvas.cr.get(), "Hello", std::nullopt);
  // The text starts at the block's x of 10 plus the left padding of 20.
  EXPECT_GE(x0, 30);
  EXPECT_LE(x1, 30 + static_cast<int>(size.width));
  // Rounded down here, and one row is added below the text further on, so a fractional position
  // may touch a partly covered row.
  const int top = static_cast<int>((30 - size.height) / 2);
  EXPECT_EQ(canvas.painted_in(0, 0, 200, top), 0);
  EXPECT_EQ(canvas.painted_in(0, top + static_cast<int>(size.height) + 1, 200, 30), 0);
  EXPECT_GT(canvas.green(x0, 15) + canvas.green(x0 + 2, 12), 0u);
}

TEST(PositionedBlockRender, LongTextIsEllipsizedInsideTheBlock) {
  const std::string long_text = "The quick brown fox jumps over the lazy dog";
  TextRenderer text(kMono);
  Canvas canvas(400, 30);
  BlockStyle style = padded(8, 8);
  style.foreground = kGreen;
  PositionedBlock{Block{style, long_text}, 0, 0, 100, 30}.render(canvas.cr.get(), text);
  EXPECT_GT(canvas.painted_in(8, 0, 92, 30), 0);
  // The text has 100 - 16 = 84 pixels, columns 8 to 91; column 92 is left unchecked as slack for
  // the glyph edges.
  EXPECT_EQ(canvas.painted_in(93, 0, 400, 30), 0);

  // Narrower than its padding: the limit is negative and the whole text overflows the block.
  Canvas narrow(400, 30);
  PositionedBlock{Block{style, long_text}, 0, 0, 10, 30}.render(narrow.cr.get(), text);
  const auto whole = text.measure_with_size(narrow.cr.get(), long_text, std::nullopt);
  const auto [x0, x1] = painted_columns(narrow, 400, 30);
  // Ten pixels of slack, since the last glyph's ink need not reach the end of the measured width.
  EXPECT_GT(x1, 8 + static_cast<int>(whole.width) - 10);
  EXPECT_GE(x0, 8);

  // A block cut where it met another group draws nothing outside its rectangle, however narrow:
  // its text ends with an ellipsis inside it.
  for (const double width : {100.0, 12.0, 0.0}) {
    // A width of 12 is less than the 16 of padding, the situation that overflowed above without
    // the cut flag. The block starts at 20 so that a spill to the left would show too.
    SCOPED_TRACE(width);
    Canvas cut(400, 30);
    BlockStyle underlined = style;
    // The underline must be held inside the rectangle as well, and it gives the narrow block
    // something to paint even if little text fits.
    underlined.underline = LineStyle{kGreen, 2};
    PositionedBlock{Block{underlined, long_text}, 20, 0, width, 30, true}.render(cut.cr.get(),
                                                                                 text);
    EXPECT_EQ(cut.painted_in(0, 0, 20, 30), 0);
    EXPECT_EQ(cut.painted_in(20 + static_cast<int>(width), 0, 400, 30), 0);
    // At width 0 the two checks above already cover the whole canvas, so nothing at all may be
    // painted.
    if (width > 0) {
      EXPECT_GT(cut.painted_in(20, 0, 20 + static_cast<int>(width), 30), 0);
    }
  }
}

TEST(PositionedBlockRender, FontSizeOfTheBlockIsUsed) {
  TextRenderer text(kMono);
  BlockStyle small = padded(0, 0);
  BlockStyle large = small;
  // Overrides the size of 10 from kMono. Both blocks are 400 wide, which leaves room for the
  // larger text to extend further right.
  large.font_size = 18.0;
  Canvas a(400, 30);
  Canvas b(400, 30);
  PositionedBlock{Block{small, "Hello"}, 0, 0, 400, 30}.render(a.cr.get(), text);
  PositionedBlock{Block{large, "Hello"}, 0, 0, 400, 30}.render(b.cr.get(), text);
  EXPECT_GT(painted_columns(b, 400, 30).second, painted_columns(a, 400, 30).second + 10);
}

}  // namespace
}  // namespace vindle::render
