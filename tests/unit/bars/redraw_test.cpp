// The choice of what a bar draws again and sends, without any X server: blocks that changed,
// moved or were painted over, the surface shared by bars of one size, and text whose ink reaches
// out of its block.

#include "bars/redraw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/cairo.hpp"
#include "render/layout.hpp"
#include "render/text.hpp"

namespace vindle::bars {
namespace {

using Paint = Redraw::Paint;
using render::Columns;
using render::PositionedBlock;

PositionedBlock block(std::string text, double x, double width) {
  PositionedBlock b;
  b.block.text = std::move(text);
  b.x = x;
  b.width = width;
  b.height = 32;
  return b;
}

// Ink two columns wider than the block on each side.
Span fake_ink(const PositionedBlock& b) { return {b.x - 2, b.x + b.width + 2}; }

// An image of `blocks` as a frame leaves it, with their fake ink.
std::shared_ptr<const BarImage> image_of(std::vector<PositionedBlock> blocks, bool hooked = false) {
  auto image = std::make_shared<BarImage>();
  for (const auto& b : blocks) image->columns.push_back(fake_ink(b));
  image->placed = std::move(blocks);
  image->hooked = hooked;
  return image;
}

const std::vector<PositionedBlock> kShown = {block("1 2 3", 10, 50), block("12:00", 500, 40),
                                             block("CPU", 900, 30)};

TEST(PlanRedraw, ChoosesWhatToPaintAndSend) {
  const auto shown = image_of(kShown);
  auto seconds = kShown;
  seconds[1].block.text = "12:01";
  auto moved = kShown;
  moved[1].x = 504;
  auto cut = kShown;
  cut[2].cut = true;
  struct Case {
    std::string name;
    std::shared_ptr<const BarImage> shown;
    std::shared_ptr<const BarImage> held;
    std::vector<PositionedBlock> placed;
    bool hooked = false;
    std::vector<std::size_t> repaint;
    Paint paint;
    bool send_whole;
    std::vector<Columns> runs;
    std::vector<std::size_t> render;
  };
  const std::vector<Case> cases = {
      {"a new window", nullptr, nullptr, kShown, false, {}, Paint::Whole, true, {}, {0, 1, 2}},
      {"the same frame", shown, shown, kShown, false, {}, Paint::Nothing, false, {}, {}},
      // The old and new columns of the clock, its ink included.
      {"a clock's text",
       shown,
       shown,
       seconds,
       false,
       {},
       Paint::Columns,
       false,
       {{498, 542}},
       {1}},
      {"a moved block", shown, shown, moved, false, {}, Paint::Whole, true, {}, {0, 1, 2}},
      {"a block cut", shown, shown, cut, false, {}, Paint::Whole, true, {}, {0, 1, 2}},
      // The window shows the old frame, but its surface was drawn for another bar since.
      {"a surface drawn for another bar",
       shown,
       image_of({block("x", 0, 5)}),
       seconds,
       false,
       {},
       Paint::Whole,
       false,
       {{498, 542}},
       {0, 1, 2}},
      // A bar of the size drawn just before it: its surface holds the new frame.
      {"a surface holding the new frame",
       nullptr,
       image_of(seconds),
       seconds,
       false,
       {},
       Paint::Nothing,
       true,
       {},
       {}},
      // The tray draws on the first bar only: its surface never holds another bar's frame.
      {"a hooked bar after another bar",
       nullptr,
       image_of(seconds),
       seconds,
       true,
       {},
       Paint::Whole,
       true,
       {},
       {0, 1, 2}},
      {"the tray's block painted over",
       image_of(kShown, true),
       image_of(kShown, true),
       kShown,
       true,
       {2},
       Paint::Columns,
       false,
       {{898, 932}},
       {2}},
      {"the tray taking part anew",
       shown,
       shown,
       kShown,
       true,
       {},
       Paint::Whole,
       true,
       {},
       {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto redraw =
        plan_redraw({c.shown, c.held, c.placed, c.hooked, c.repaint, 1920}, fake_ink);
    EXPECT_EQ(redraw.paint, c.paint);
    EXPECT_EQ(redraw.send_whole, c.send_whole);
    EXPECT_EQ(redraw.runs, c.runs);
    EXPECT_EQ(redraw.render, c.render);
    ASSERT_TRUE(redraw.image);
    EXPECT_EQ(redraw.image->placed, c.placed);
    EXPECT_EQ(redraw.image->hooked, c.hooked);
  }
}

// Kept blocks keep the columns the window shows them in; only changed ones are measured again.
TEST(PlanRedraw, MeasuresOnlyTheBlocksThatChanged) {
  auto seconds = kShown;
  seconds[1].block.text = "12:01";
  std::vector<std::string> measured;
  const auto redraw = plan_redraw({image_of(kShown), nullptr, seconds, false, {}, 1920},
                                  [&](const PositionedBlock& b) {
                                    measured.push_back(b.block.text);
                                    return Span{b.x - 7, b.x + b.width};
                                  });
  EXPECT_EQ(measured, std::vector<std::string>{"12:01"});
  EXPECT_EQ(redraw.image->columns[1], (Span{493, 540}));
  EXPECT_EQ(redraw.image->columns[0], fake_ink(kShown[0]));
}

TEST(MergedColumns, RunsOfWholeColumnsWithinTheBar) {
  struct Case {
    std::vector<Span> spans;
    std::vector<Columns> runs;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{10.5, 20.2}}, {{10, 21}}},
      // Eight columns apart or closer: one run; nine: two.
      {{{30, 40}, {10, 20}, {48, 50}}, {{10, 20}, {30, 50}}},
      {{{10, 20}, {29, 30}}, {{10, 20}, {29, 30}}},
      {{{10, 20}, {12, 15}}, {{10, 20}}},
      // Ink out of the bar is clipped to it; an empty span is none.
      {{{-5, 3}, {95, 120}, {50, 50}}, {{0, 3}, {95, 100}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merged_columns(c.spans, 100), c.runs);
  }
}

// A real block whose text switches between "i͡i" (a combining double breve over two letters) and
// "ii" at 36 points: the breve's ink lies outside the block's rectangle, and every column whose
// pixels differ between the two whole renderings lies in a run that is drawn again.
TEST(PlanRedraw, CoversTheInkOfTextThatReachesOutOfItsBlock) {
  constexpr int kWidth = 300;
  constexpr int kHeight = 64;
  render::TextRenderer text({"DejaVu Sans:size=36"});
  render::CairoSurface probe(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight));
  render::CairoContext cr(cairo_create(probe.get()));
  const auto placed = [&](const char* t) {
    render::Layout layout;
    render::Block b;
    b.text = t;
    b.style.foreground = render::Color{1, 1, 1, 1};
    layout.center.push_back(b);
    return layout.compute(text, cr.get(), {}, kWidth, kHeight);
  };
  const auto ink = [&](const PositionedBlock& b) { return b.columns(cr.get(), text); };
  // The pixels of `blocks` rendered whole.
  const auto rendered = [&](const std::vector<PositionedBlock>& blocks) {
    render::CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight));
    render::CairoContext c(cairo_create(s.get()));
    for (const auto& b : blocks) b.render(c.get(), text);
    cairo_surface_flush(s.get());
    const auto* data =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s.get()));
    const auto stride = cairo_image_surface_get_stride(s.get()) / 4;
    std::vector<std::vector<std::uint32_t>> columns(kWidth);
    for (int x = 0; x < kWidth; ++x) {
      for (int y = 0; y < kHeight; ++y) columns[x].push_back(data[y * stride + x]);
    }
    return columns;
  };

  for (const auto& [from, to] : {std::pair{"i\u0361i", "ii"}, std::pair{"ii", "i\u0361i"}}) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    const auto before = placed(from);
    const auto after = placed(to);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(before[0].same_place(after[0])) << "the block keeps its place";
    auto shown = std::make_shared<BarImage>();
    shown->placed = before;
    shown->columns = {ink(before[0])};
    const auto redraw = plan_redraw({shown, shown, after, false, {}, kWidth}, ink);
    ASSERT_EQ(redraw.paint, Paint::Columns);

    const auto old_pixels = rendered(before);
    const auto new_pixels = rendered(after);
    std::set<int> outside;
    for (int x = 0; x < kWidth; ++x) {
      if (old_pixels[x] == new_pixels[x]) continue;
      if (x < before[0].x || x >= before[0].x + before[0].width) outside.insert(x);
      EXPECT_TRUE(std::any_of(redraw.runs.begin(), redraw.runs.end(),
                              [&](const Columns& run) { return x >= run.first && x < run.end; }))
          << "column " << x << " changed but is not drawn again";
    }
    EXPECT_FALSE(outside.empty()) << "the ink stays inside the block: the case shows nothing";
  }
}

}  // namespace
}  // namespace vindle::bars
