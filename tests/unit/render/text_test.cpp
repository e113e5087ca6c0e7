/*
 * Follows a configured font string on its way to pixels: it is converted to Pango's form, sizes
 * become Pango units, and a TextRenderer measures text or draws it cut to a width. Drawing is
 * checked by comparing the size it returns with a measurement of the same text, or by counting
 * painted pixels on a Canvas. Text sizes are held against other measurements or loose bounds
 * instead of fixed glyph metrics, which depend on the installed fonts.
 */
#include "render/text.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pixels.hpp"
#include "util/log.hpp"

namespace vindle::render {
namespace {

using testing::Canvas;

const std::vector<std::string> kMono{"DejaVu Sans Mono:size=10"};

// The result is the family, then weight, style and size, whatever order the parts came in:
// "style=Bold Italic:weight=light" gives "light Bold Italic". A size must be a whole number that
// fits a 32-bit int, so -2147483648 passes and 2147483648 is dropped. A bad size still replaces an
// earlier good one, which leaves no size at all. Space around keys and values is trimmed,
// including U+00A0 and U+3000.
TEST(ConvertFontString, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Sans Bold 10", "Sans Bold 10"},
      {"Mono:size=11:weight=bold", "Mono bold 11"},
      {"Mono: style = Italic : size=10", "Mono Italic 10"},
      {"Mono:pixelsize=14", "Mono 14"},
      {"Mono:size=big", "Mono"},
      {"Mono:antialias=true", "Mono"},
      {"Mono:size=+12", "Mono 12"},
      {"Mono:size=-3", "Mono -3"},
      {"Mono:size=++3", "Mono"},
      {"Mono:size=10.5", "Mono"},
      {"Mono:size=2147483648", "Mono"},
      {"Mono:size=-2147483648", "Mono -2147483648"},
      {"Mono:size=12:size=big", "Mono"},  // a later part replaces an earlier one
      {"Mono:size=12:pixelsize=9", "Mono 9"},
      {"Mono:SIZE=12:Weight=bold", "Mono"},  // keys are case-sensitive
      {"Mono:size", "Mono"},                 // no "=": ignored
      {"Mono:size=1=2", "Mono"},
      {"Mono:style=Bold Italic:weight=light", "Mono light Bold Italic"},
      {" Mono :size=8", " Mono  8"},  // the family is kept as written
      {"Mono:size=\u00a07\u3000", "Mono 7"},
      {"Mono:", "Mono"},
      {":size=10", " 10"},
  };
  for (const auto& [configured, expected] : cases) {
    EXPECT_EQ(convert_font_string(configured), expected) << configured;
  }
}

TEST(ToPangoUnits, ScalesTruncatesAndSaturates) {
  EXPECT_EQ(to_pango_units(10.5), 10752);
  // One point is 1024 units: this product is about 10240.99994, so rounding to nearest would give
  // 10241 where truncation gives 10240.
  EXPECT_EQ(to_pango_units(10.0009765), 10240);
  EXPECT_EQ(to_pango_units(-0.5), -512);
  // Converting NaN or an out-of-range double to int is undefined in C++, so these cases need
  // handling before the cast.
  EXPECT_EQ(to_pango_units(std::nan("")), 0);
  EXPECT_EQ(to_pango_units(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(to_pango_units(-1e300), std::numeric_limits<int>::min());
}

TEST(TextRenderer, ParsesAndLogsEveryFont) {
  log::Capture capture;
  // Fonts are logged while the renderer is constructed, so the capture and the debug level must be
  // in place first.
  spdlog::set_level(spdlog::level::debug);
  TextRenderer text({"DejaVu Sans Mono:size=10:weight=bold", "DejaVu Serif"});
  ASSERT_EQ(text.fonts().size(), 2u);
  // The right-hand side is the parsed description, not the converted string: the configured "bold"
  // comes back as "Bold".
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "Loaded font: DejaVu Sans Mono:size=10:weight=bold -> DejaVu Sans Mono "
                          "Bold 10"));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Loaded font: DejaVu Serif -> DejaVu Serif"));
}

TEST(TextRenderer, LayoutTakesTheFirstFontAtTheGivenSize) {
  Canvas canvas(10, 10);
  TextRenderer text({"DejaVu Sans Mono:size=10", "DejaVu Serif:size=30"});
  auto layout = text.create_layout_with_size(canvas.cr.get(), 10.5);
  const PangoFontDescription* description = pango_layout_get_font_description(layout.get());
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(pango_font_description_get_family(description), "DejaVu Sans Mono");
  // The size passed in replaces the font's own 10 points: 10.5 * 1024 = 10752.
  EXPECT_EQ(pango_font_description_get_size(description), 10752);

  TextRenderer none({});
  // With no font configured the layout gets no description, even though a size is given.
  EXPECT_EQ(
      pango_layout_get_font_description(none.create_layout_with_size(canvas.cr.get(), 10.5).get()),
      nullptr);
}

TEST(TextRenderer, OnlyTheFirstFontIsUsed) {
  Canvas canvas(10, 10);
  TextRenderer first_only(kMono);
  TextRenderer two({"DejaVu Sans Mono:size=10", "DejaVu Serif:size=30"});
  // Both the font's own size and an override are tried; the 30-point serif would change the
  // measure if it had any part in it.
  for (auto size : {std::optional<double>{}, std::optional<double>{14.0}}) {
    EXPECT_EQ(two.measure_with_size(canvas.cr.get(), "Hello", size),
              first_only.measure_with_size(canvas.cr.get(), "Hello", size));
  }
}

TEST(TextRenderer, MeasuresInTheFontAndSize) {
  Canvas canvas(10, 10);
  auto* cr = canvas.cr.get();
  TextRenderer text(kMono);
  const TextSize two = text.measure_with_size(cr, "ab", std::nullopt);
  const TextSize four = text.measure_with_size(cr, "abcd", std::nullopt);
  EXPECT_GT(two.width, 0);
  EXPECT_GT(two.height, 0);
  EXPECT_EQ(four.width, 2 * two.width);  // a monospaced font
  EXPECT_EQ(four.height, two.height);
  // Asking for the size the font already has must change nothing.
  EXPECT_EQ(text.measure_with_size(cr, "ab", 10.0), two);
  const TextSize large = text.measure_with_size(cr, "ab", 20.0);
  EXPECT_GT(large.width, two.width);
  EXPECT_GT(large.height, two.height);
  EXPECT_EQ(text.measure_with_size(cr, "", std::nullopt).width, 0);
}

TEST(TextRenderer, WithoutFontsSizesAreIgnored) {
  Canvas canvas(10, 10);
  TextRenderer text({});
  EXPECT_TRUE(text.fonts().empty());
  const TextSize plain = text.measure_with_size(canvas.cr.get(), "Hello", std::nullopt);
  EXPECT_GT(plain.width, 0);
  // There is no font description for the size to apply to, so 40 points measures like no size at
  // all.
  EXPECT_EQ(text.measure_with_size(canvas.cr.get(), "Hello", 40.0), plain);
}

// Counts Pango's critical warnings while it lives.
class CriticalCounter {
 public:
  // G_LOG_FLAG_FATAL is included so that criticals made fatal, as by G_DEBUG, reach the handler
  // too. The lambda captures nothing, as a C callback requires, and gets the counter through the
  // user data pointer. That pointer is the address of a member, so the object must stay where it
  // was built.
  CriticalCounter()
      : id_(g_log_set_handler(
            "Pango", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
              ++*static_cast<int*>(count);
            },
            &count_)) {}
  // Without this, a later Pango message would write through a pointer to a counter that is gone.
  ~CriticalCounter() { g_log_remove_handler("Pango", id_); }
  int count() const { return count_; }

 private:
  // Declared before id_ so that it is zero before the handler is registered.
  int count_ = 0;
  guint id_;
};

TEST(TextRenderer, NegativeSizeKeepsTheFontSize) {
  Canvas canvas(10, 10);
  TextRenderer text(kMono);
  // Pango logs a critical when a description is given a negative size, so a count of zero shows
  // that -4.0 never got that far, in measuring or in drawing.
  CriticalCounter criticals;
  EXPECT_EQ(text.measure_with_size(canvas.cr.get(), "ab", -4.0),
            text.measure_with_size(canvas.cr.get(), "ab", std::nullopt));
  text.render_ellipsized_with_size(canvas.cr.get(), "ab", Color{}, 0, 0, 100, -4.0);
  EXPECT_EQ(criticals.count(), 0);
}

// A text is measured and drawn as one line, whatever line breaks it holds: a module's text never
// runs above or below its block.
TEST(TextRenderer, LineBreaksStayOnOneLine) {
  Canvas canvas(400, 30);
  auto* cr = canvas.cr.get();
  TextRenderer text(kMono);
  // The height of a plain one-line text is the reference; even a text of nothing but breaks has to
  // match it.
  const double line = text.measure_with_size(cr, "ab", std::nullopt).height;
  for (const char* broken : {"ab\ncd", "ab\r\ncd\nef", "\n\n\n"}) {
    EXPECT_EQ(text.measure_with_size(cr, broken, std::nullopt).height, line) << broken;
    EXPECT_EQ(text.render_ellipsized_with_size(cr, broken, Color{}, 0, 0, 300, std::nullopt).height,
              line)
        << broken;
  }
}

// A NUL byte drops out of the text instead of ending it: what follows is measured and drawn.
TEST(TextRenderer, NulBytesAreLeftOut) {
  Canvas canvas(400, 30);
  auto* cr = canvas.cr.get();
  TextRenderer text(kMono);
  struct Case {
    std::string text;
    std::string_view alike;
  };
  // The lengths are given because a string built from a bare literal would end at the first NUL.
  // In the last case both NULs vanish while the line break counts as a space, hence "abc d".
  const Case cases[] = {{std::string("ab\0cd", 5), "abcd"},
                        {std::string("\0abcd", 5), "abcd"},
                        {std::string("ab\0\0c\nd", 7), "abc d"}};
  for (const auto& c : cases) {
    const TextSize expected = text.measure_with_size(cr, c.alike, std::nullopt);
    EXPECT_EQ(text.measure_with_size(cr, c.text, std::nullopt), expected) << c.alike;
    EXPECT_EQ(text.render_ellipsized_with_size(cr, c.text, Color{}, 0, 0, 300, std::nullopt),
              expected)
        << c.alike;
  }
}

// Only the first kMaxTextBytes of a text are laid out, cut on a character boundary: a megabyte
// costs no more than that, and its width stays far inside Pango's range.
TEST(TextRenderer, OnlyTheFirstKilobytesOfATextAreLaidOut) {
  Canvas canvas(400, 30);
  auto* cr = canvas.cr.get();
  TextRenderer text(kMono);
  const std::string megabyte(1 << 20, 'x');
  EXPECT_EQ(text.measure_with_size(cr, megabyte, std::nullopt),
            text.measure_with_size(cr, std::string(kMaxTextBytes, 'x'), std::nullopt));
  std::string accents;  // two bytes each, after one byte: the bound falls inside a character
  accents += 'x';
  while (accents.size() < kMaxTextBytes + 10) accents += "\u00e9";
  // The longest run of whole characters within the bound. With a bound of 10 it would be 1 + 4 * 2
  // = 9 bytes, the tenth being the first half of a character that has to go entirely.
  std::string cut = "x";
  while (cut.size() + 2 <= kMaxTextBytes) cut += "\u00e9";
  EXPECT_EQ(text.measure_with_size(cr, accents, std::nullopt),
            text.measure_with_size(cr, cut, std::nullopt));
  const TextSize drawn =
      text.render_ellipsized_with_size(cr, megabyte, Color{}, 0, 0, 300, std::nullopt);
  EXPECT_LE(drawn.width, 300);
  // The lower bound shows that the cut text fills the room it has, not merely that it fits.
  EXPECT_GT(drawn.width, 250);
}

TEST(TextRenderer, DrawsInsideItsRectangleInTheColour) {
  Canvas canvas(200, 30);
  TextRenderer text(kMono);
  const TextSize measured = text.measure_with_size(canvas.cr.get(), "Hello", std::nullopt);
  const TextSize drawn = text.render_ellipsized_with_size(
      canvas.cr.get(), "Hello", Color{0.0, 1.0, 0.0, 1.0}, 20, 5, 150, std::nullopt);
  EXPECT_EQ(drawn, measured);
  const int right = 20 + static_cast<int>(drawn.width);
  // The canvas has only 30 rows, and pixel() does no bounds check, so the rectangle must not reach
  // below them.
  const int bottom = std::min(30, 5 + static_cast<int>(drawn.height));
  EXPECT_GT(canvas.painted_in(20, 5, right, bottom), 20);
  // Equal counts for the whole canvas and the text's rectangle mean that nothing was painted
  // outside it.
  EXPECT_EQ(canvas.painted_in(0, 0, 200, 30), canvas.painted_in(20, 5, right, bottom));
  // Every painted pixel is green (premultiplied, so only the green channel shows).
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (canvas.alpha(x, y) == 0) continue;
      ASSERT_EQ(canvas.red(x, y), 0u);
      ASSERT_EQ(canvas.green(x, y), canvas.alpha(x, y));
    }
  }
}

TEST(TextRenderer, EllipsizesTextWiderThanTheLimit) {
  const std::string long_text = "The quick brown fox jumps over the lazy dog";
  Canvas canvas(400, 30);
  TextRenderer text(kMono);
  const TextSize whole = text.measure_with_size(canvas.cr.get(), long_text, std::nullopt);
  // The text must be clearly wider than the limit of 50, or nothing below would test a cut.
  ASSERT_GT(whole.width, 100);
  const TextSize cut = text.render_ellipsized_with_size(canvas.cr.get(), long_text, Color{}, 10, 0,
                                                        50, std::nullopt);
  EXPECT_LE(cut.width, 50);
  EXPECT_GT(cut.width, 0);
  EXPECT_EQ(cut.height, whole.height);
  EXPECT_GT(canvas.painted_in(10, 0, 60, 30), 0);
  // The text starts at 10 and may be 50 wide, so it ends by column 60. That column itself is left
  // out of both counts.
  EXPECT_EQ(canvas.painted_in(61, 0, 400, 30), 0);

  // A text that fits exactly is not cut.
  const std::string word = "fits";
  // The measured width used as the limit is the boundary case: equal has to count as fitting.
  const double w = text.measure_with_size(canvas.cr.get(), word, std::nullopt).width;
  EXPECT_EQ(
      text.render_ellipsized_with_size(canvas.cr.get(), word, Color{}, 0, 0, w, std::nullopt).width,
      w);
}

TEST(TextRenderer, NegativeLimitDrawsTheWholeText) {
  const std::string long_text = "The quick brown fox jumps over the lazy dog";
  Canvas canvas(600, 30);
  TextRenderer text(kMono);
  const TextSize whole = text.measure_with_size(canvas.cr.get(), long_text, std::nullopt);
  EXPECT_EQ(
      text.render_ellipsized_with_size(canvas.cr.get(), long_text, Color{}, 0, 0, -8, std::nullopt),
      whole);
  // Ink in the last 20 columns shows that the end of the text was really drawn, not just included
  // in the returned size.
  EXPECT_GT(
      canvas.painted_in(static_cast<int>(whole.width) - 20, 0, static_cast<int>(whole.width), 30),
      0);
}

TEST(TextRenderer, RepeatedAndManyTextsMeasureAlike) {
  // Layouts are kept between calls: many distinct texts (beyond what is kept) and repeated ones
  // must measure as a fresh renderer measures them.
  Canvas canvas(10, 10);
  TextRenderer text(kMono);
  std::vector<TextSize> first;
  // Lengths repeat every 50 rounds and sizes every 7, so there are 350 distinct pairs, and the
  // last 250 rounds ask again for pairs already measured.
  for (int i = 0; i < 600; ++i) {
    first.push_back(
        text.measure_with_size(canvas.cr.get(), std::string(i % 50 + 1, 'x'), 10.0 + i % 7));
  }
  TextRenderer fresh(kMono);
  // Going backwards asks for the pairs in another order than the first pass, so a kept layout
  // handed out for the wrong text or size would show.
  for (int i = 599; i >= 0; --i) {
    ASSERT_EQ(fresh.measure_with_size(canvas.cr.get(), std::string(i % 50 + 1, 'x'), 10.0 + i % 7),
              first[i])
        << i;
    ASSERT_EQ(text.measure_with_size(canvas.cr.get(), std::string(i % 50 + 1, 'x'), 10.0 + i % 7),
              first[i])
        << i;
  }
}

TEST(TextRenderer, FollowsTheTransformOfEachContext) {
  // Glyph advances are hinted in device space, so a scaled context measures differently; each
  // context must get its own measure, whatever was measured before on another.
  Canvas plain(10, 10);
  Canvas scaled(10, 10);
  cairo_scale(scaled.cr.get(), 0.3, 0.3);
  const std::string line(100, 'x');
  TextRenderer text(kMono);
  const TextSize a = text.measure_with_size(plain.cr.get(), line, std::nullopt);
  const TextSize b = text.measure_with_size(scaled.cr.get(), line, std::nullopt);
  // If the two contexts measured alike, the checks below could not tell a mixed-up measure from a
  // right one.
  ASSERT_NE(a, b);
  // A new renderer has seen no other context, so its measure cannot be coloured by the plain one.
  EXPECT_EQ(b, TextRenderer(kMono).measure_with_size(scaled.cr.get(), line, std::nullopt));
  EXPECT_EQ(text.measure_with_size(plain.cr.get(), line, std::nullopt), a);
}

TEST(TextRenderer, MovedRendererKeepsItsFonts) {
  Canvas canvas(10, 10);
  TextRenderer original(kMono);
  const TextSize before = original.measure_with_size(canvas.cr.get(), "ab", std::nullopt);
  TextRenderer moved(std::move(original));
  EXPECT_EQ(moved.fonts().size(), 1u);
  EXPECT_EQ(moved.measure_with_size(canvas.cr.get(), "ab", std::nullopt), before);
  // Starts without fonts, so the size below can match only if move assignment brings the fonts
  // along.
  TextRenderer other({});
  other = std::move(moved);
  EXPECT_EQ(other.measure_with_size(canvas.cr.get(), "ab", std::nullopt), before);
}

}  // namespace
}  // namespace vindle::render
