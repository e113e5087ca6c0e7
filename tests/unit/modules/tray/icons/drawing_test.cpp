// Drawing StatusNotifierItem icons into a slot as a frame does (through the cache), checked
// pixel by pixel on image surfaces: the placeholder disc and its letter, pixmaps centred (and
// scaled down when larger than the slot), theme icons, and what happens when nothing can be drawn.

#include "modules/tray/icons/drawing.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "modules/tray/icons/icons.hpp"
#include "support/icons_probe.hpp"
#include "support/temp_dir.hpp"
#include "unit/modules/tray/icons/fixtures.hpp"
#include "unit/render/pixels.hpp"
#include "util/log.hpp"

namespace vindle::modules::tray::icons {
namespace {

using render::testing::Canvas;
using test::IconsProbe;
using testing::argb_pixmap;
using testing::fixture_paths;
using testing::icon_data;

constexpr int kWidth = 60;
constexpr int kHeight = 40;

bool same_pixels(const Canvas& a, const Canvas& b) {
  cairo_surface_flush(a.surface.get());
  cairo_surface_flush(b.surface.get());
  return std::memcmp(cairo_image_surface_get_data(a.surface.get()),
                     cairo_image_surface_get_data(b.surface.get()),
                     std::size_t(cairo_image_surface_get_stride(a.surface.get())) * kHeight) == 0;
}

// The rectangle [x0, x1) x [y0, y1) of pixels with some alpha, or all -1 when none has.
struct Box {
  int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "[" << b.x0 << ", " << b.x1 << ") x [" << b.y0 << ", " << b.y1 << ")";
}
Box painted_box(const Canvas& canvas, std::uint32_t min_alpha = 1) {
  Box box;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (canvas.alpha(x, y) < min_alpha) continue;
      if (box.x0 < 0) box = {x, y, x + 1, y + 1};
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
             std::max(box.y1, y + 1)};
    }
  }
  return box;
}

// Columns holding near-white pixels (the letter) in the slot at (x, y).
int letter_width(const Canvas& canvas, int x, int y, int size) {
  int first = -1, last = -1;
  for (int column = x; column < x + size; ++column) {
    for (int row = y; row < y + size; ++row) {
      if (canvas.red(column, row) > 200) {
        if (first < 0) first = column;
        last = column;
      }
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

// Draws one item's icon into the slot of `size` at (x, y) the way a frame does: through the cache,
// here a fresh one (the icon is prepared, then painted). The pixmap is the item's ARGB32.
void draw_item(const Canvas& canvas, std::string_view label, std::optional<std::string_view> name,
               std::optional<PixmapView> pixmap, double x, double y, std::uint32_t size = 18) {
  IconCache cache(fixture_paths());
  test::IconsProbe::draw(cache, canvas.cr.get(), "item", label, name, pixmap, x, y, size);
}

// An item with neither icon name nor pixmap: the placeholder with the label's letter.
void draw_placeholder(const Canvas& canvas, std::string_view label, double x, double y,
                      std::uint32_t size = 18) {
  draw_item(canvas, label, std::nullopt, std::nullopt, x, y, size);
}

// An item with only a pixmap.
void draw_pixmap(const Canvas& canvas, int width, int height, std::span<const std::uint8_t> argb,
                 double x, double y) {
  draw_item(canvas, "item", std::nullopt, PixmapView{width, height, argb}, x, y);
}

TEST(PlaceholderLetter, UpperCasesTheFirstCharacter) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
      {"nm-applet", "N"},    {"unknown", "U"},       {"Zeal", "Z"}, {"ßtray", "SS"},
      {"ﬃx", "FFI"},         {"éclair", "É"},        {"1abc", "1"}, {"", ""},
      {"\u0149", "\u02bcN"}, {"\xff\xfe", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(placeholder_letter(c.text), c.expected) << c.text;
}

TEST(Placeholder, GreyDiscCentredInTheSlot) {
  Canvas canvas(kWidth, kHeight);
  // Slot 18 at (10, 5): centre (19, 14), radius 7 plus half the outline.
  draw_placeholder(canvas, "", 10, 5);
  EXPECT_EQ(painted_box(canvas), (Box{11, 6, 27, 22}));
  // Inside: the fill (0.3 grey), opaque.
  for (auto [x, y] : {std::pair{19, 14}, {18, 13}, {14, 14}, {19, 9}}) {
    EXPECT_EQ(canvas.pixel(x, y), 0xff4c4c4cu) << x << "," << y;
  }
  // The outline is lighter than the fill: half of pixel (18, 7) lies in it.
  EXPECT_GT(canvas.red(18, 7), 0x4cu);
  EXPECT_GT(canvas.alpha(18, 7), 0xf0u);
  // The slot's corners stay empty.
  EXPECT_EQ(canvas.painted_in(10, 5, 13, 8), 0);
  EXPECT_EQ(canvas.painted_in(25, 20, 28, 23), 0);
  EXPECT_EQ(cairo_status(canvas.cr.get()), CAIRO_STATUS_SUCCESS);
}

TEST(Placeholder, WhiteLetterOfTheText) {
  Canvas with_letter(kWidth, kHeight);
  draw_placeholder(with_letter, "nm-applet", 10, 5);
  Canvas same_letter(kWidth, kHeight);
  draw_placeholder(same_letter, "N", 10, 5);
  Canvas other_letter(kWidth, kHeight);
  draw_placeholder(other_letter, "x", 10, 5);
  Canvas disc(kWidth, kHeight);
  draw_placeholder(disc, "", 10, 5);

  EXPECT_GT(letter_width(with_letter, 10, 5, 18), 3);
  EXPECT_EQ(letter_width(disc, 10, 5, 18), 0);
  EXPECT_TRUE(same_pixels(with_letter, same_letter));  // only the first character, upper-cased
  EXPECT_FALSE(same_pixels(with_letter, other_letter));
  // The letter stays within the disc's box.
  EXPECT_EQ(painted_box(with_letter), painted_box(disc));

  // "ß" upper-cases to two letters.
  Canvas sharp(kWidth, kHeight);
  draw_placeholder(sharp, "ß", 10, 5, 24);
  Canvas one(kWidth, kHeight);
  draw_placeholder(one, "s", 10, 5, 24);
  EXPECT_GT(letter_width(sharp, 10, 5, 24), letter_width(one, 10, 5, 24) * 3 / 2);
}

TEST(Placeholder, LeavesTheContextClean) {
  // A current point before the call (text drawing leaves one) must not join the disc.
  Canvas alone(kWidth, kHeight);
  draw_placeholder(alone, "b", 30, 5);
  Canvas after(kWidth, kHeight);
  draw_placeholder(after, "a", 5, 5);
  EXPECT_FALSE(cairo_has_current_point(after.cr.get()));
  cairo_move_to(after.cr.get(), 0, 39);
  cairo_set_operator(after.cr.get(), CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(after.cr.get(), 0, 0, 28, kHeight);
  cairo_fill(after.cr.get());
  cairo_set_operator(after.cr.get(), CAIRO_OPERATOR_OVER);
  cairo_move_to(after.cr.get(), 0, 39);
  draw_placeholder(after, "b", 30, 5);
  EXPECT_TRUE(same_pixels(alone, after));
  // The caller's source and font are untouched.
  cairo_set_source_rgb(after.cr.get(), 0, 0, 1);
  draw_placeholder(after, "c", 30, 5);
  double r, g, b, a;
  EXPECT_EQ(cairo_pattern_get_rgba(cairo_get_source(after.cr.get()), &r, &g, &b, &a),
            CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(b, 1.0);
}

TEST(Placeholder, TinySlotsDoNotBreakTheFrame) {
  for (std::uint32_t size : {0u, 1u, 2u, 3u, 4u}) {
    Canvas canvas(kWidth, kHeight);
    draw_placeholder(canvas, "tiny", 10, 10, size);
    EXPECT_EQ(cairo_status(canvas.cr.get()), CAIRO_STATUS_SUCCESS) << size;
  }
}

TEST(PixmapIcon, CentresSmallPixmapsAndShrinksLargeOnes) {
  struct Case {
    int width, height;
    Box expected;  // the slot is 18 at (10, 5)
  };
  const Case cases[] = {
      {18, 18, {10, 5, 28, 23}},
      {17, 17, {10, 5, 27, 22}},  // half of 1 is 0
      {10, 6, {14, 11, 24, 17}},
      {1, 1, {18, 13, 19, 14}},
      // Larger than the slot: scaled down to it and centred, never over the bar around it.
      {21, 21, {10, 5, 28, 23}},
      {64, 64, {10, 5, 28, 23}},
      {64, 32, {10, 9, 28, 18}},  // 18 x 9, (18 - 9) / 2 = 4 below the top
      {20, 4, {10, 12, 28, 16}},  // 18 x 4 (3.6 rounds up), 7 below the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto argb = argb_pixmap(c.width, c.height, 255, 255, 0, 0);
    Canvas canvas(kWidth, kHeight);
    draw_pixmap(canvas, c.width, c.height, argb, 10, 5);
    EXPECT_EQ(painted_box(canvas), c.expected);
    // Opaque red over the whole box, edges included (the edge pixels are repeated outwards).
    EXPECT_EQ(painted_box(canvas, 0xff), c.expected);
    EXPECT_EQ(canvas.pixel(c.expected.x0, c.expected.y0), 0xffff0000u);
    EXPECT_EQ(canvas.pixel(c.expected.x1 - 1, c.expected.y1 - 1), 0xffff0000u);
  }
}

TEST(PixmapIcon, DrawsNothingForPixelsItDoesNotHave) {
  const auto full = argb_pixmap(32, 32, 255, 255, 0, 0);
  struct Case {
    const char* what;
    int width, height;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"fewer bytes than 32 x 32 pixels", 32, 32, 4095},
      {"no bytes", 32, 32, 0},
      {"zero width", 0, 32, 4096},
      {"negative height", 32, -1, 4096},
      {"a size whose byte count overflows 32 bits", 65536, 65536, 4096},
  };
  for (const auto& c : cases) {
    Canvas canvas(kWidth, kHeight);
    draw_pixmap(canvas, c.width, c.height, std::span(full).first(std::min(c.bytes, full.size())),
                10, 5);
    EXPECT_EQ(canvas.painted_in(0, 0, kWidth, kHeight), 0) << c.what;
    EXPECT_EQ(cairo_status(canvas.cr.get()), CAIRO_STATUS_SUCCESS) << c.what;
  }
  // More bytes than needed: the first rows are used.
  Canvas canvas(kWidth, kHeight);
  draw_pixmap(canvas, 4, 4, full, 10, 5);
  EXPECT_EQ(painted_box(canvas), (Box{17, 12, 21, 16}));
}

TEST(PixmapIcon, SizeCairoRefusesIsAWarning) {
  log::Capture capture;
  const std::vector<std::uint8_t> bytes(40000u * 4, 0xff);
  Canvas canvas(kWidth, kHeight);
  draw_pixmap(canvas, 40000, 1, bytes, 10, 5);
  EXPECT_EQ(canvas.painted_in(0, 0, kWidth, kHeight), 0);
  EXPECT_TRUE(capture.has(spdlog::level::warn,
                          "Failed to create icon surface: invalid value (typically too big) for "
                          "the size of the input (surface, pattern, etc.)"));
}

TEST(ItemIcon, PixmapOfTheItem) {
  // Straight-alpha ARGB in network order, converted and premultiplied.
  const auto argb = argb_pixmap(16, 16, 128, 255, 0, 64);
  Canvas canvas(kWidth, kHeight);
  draw_item(canvas, "item", "", PixmapView{16, 16, argb}, 10, 5);
  EXPECT_EQ(painted_box(canvas), (Box{11, 6, 27, 22}));
  EXPECT_EQ(canvas.pixel(19, 14), 0x80800020u);
}

TEST(ItemIcon, ThemeIconsByName) {
  struct Case {
    const char* name;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {"vindle-test-app", 0xff00ff00},     // hicolor 48x48 PNG, shrunk
      {"vindle-test-status", 0xff0000ff},  // hicolor scalable symbolic SVG
      {"vindle-test-loose", 0xffff00ff},   // the pixmaps folder, grown
      {"vindle-test-user", 0xffffff00},    // Adwaita under the data directory
      {"vindle-test-home", 0xff00ffff},    // breeze under ~/.local/share/icons
  };
  const auto pixmap = argb_pixmap(4, 4, 255, 255, 255, 255);
  for (const auto& c : cases) {
    Canvas canvas(kWidth, kHeight);
    draw_item(canvas, "label", c.name, PixmapView{4, 4, pixmap}, 10, 5);
    EXPECT_EQ(painted_box(canvas), (Box{10, 5, 28, 23})) << c.name;
    EXPECT_EQ(canvas.pixel(19, 14), c.colour) << c.name;
  }
}

// An icon name that is the absolute path of a file is drawn from that file; the limits on icon
// files hold there as in the themes.
TEST(ItemIcon, AbsolutePathsToIconFiles) {
  struct Case {
    std::string file;  // under tests/data/icons/files
    Box box;
    std::uint32_t colour;  // at the slot's centre; for JPEG within a few steps
  };
  const Case cases[] = {
      {"wide.png", {10, 9, 28, 18}, 0xffff0000},  // 64 x 32: 18 x 9, centred
      {"wide.jpg", {10, 9, 28, 18}, 0xff00ff00},
      {"wide.svg", {10, 9, 28, 18}, 0xffff0000},
      {"UPPER.PNG", {10, 5, 28, 23}, 0xff0000ff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = icon_data("files/" + c.file).string();
    Canvas canvas(kWidth, kHeight);
    draw_item(canvas, "label", name, std::nullopt, 10, 5);
    EXPECT_EQ(painted_box(canvas), c.box);
    for (int shift : {0, 8, 16, 24}) {
      const int drawn = static_cast<int>((canvas.pixel(19, 14) >> shift) & 0xff);
      EXPECT_NEAR(drawn, static_cast<int>((c.colour >> shift) & 0xff), 3) << shift;
    }
  }

  test::TempDir dir;
  // A sparse gigabyte: refused unread.
  const auto huge = dir.write("huge.png", "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 30), 0);
  const auto bomb = icon_data("files/bomb.png");  // claims 100000 x 100000 pixels
  // The warning says why: the application's author can tell it from a missing file.
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {huge, "file too large: 1073741824 bytes (at most 8388608)"},
      {bomb, "image too large: 100000x100000 (at most 2048 pixels a side)"},
  };
  for (const auto& [path, why] : refused) {
    log::Capture capture;
    Canvas canvas(kWidth, kHeight);
    draw_item(canvas, "label", path.string(), std::nullopt, 10, 5);
    Canvas expected(kWidth, kHeight);
    draw_placeholder(expected, path.string(), 10, 5);
    EXPECT_TRUE(same_pixels(canvas, expected)) << path;
    EXPECT_TRUE(capture.has(spdlog::level::warn, "Failed to load icon '" + path.string() +
                                                     "': Failed to open image: " + path.string() +
                                                     ": " + why))
        << path;
  }
}

TEST(ItemIcon, PlaceholdersAndTheirLetters) {
  const auto pixmap = argb_pixmap(18, 18, 255, 255, 0, 0);
  const PixmapView view{18, 18, pixmap};
  struct Case {
    const char* what;
    std::optional<std::string_view> name;
    std::optional<PixmapView> pixmap;
    const char* label;
    const char* placeholder;  // the text whose letter the disc must show
    std::vector<log::Record> lines;
  };
  const auto broken = icon_data("system/icons/hicolor/22x22/devices/vindle-test-broken.png");
  const std::vector<log::Record> missing = {
      {spdlog::level::debug, "Icon not found: vindle-test-missing"},
      {spdlog::level::debug, "Icon 'vindle-test-missing' not found in themes"}};
  const Case cases[] = {
      {"neither name nor pixmap", std::nullopt, std::nullopt, "unknown", "U", {}},
      {"an empty id", std::nullopt, std::nullopt, "", "", {}},
      {"a name no theme holds: its letter, not the id's", "vindle-test-missing", std::nullopt,
       "zzz", "V", missing},
      {"the name wins over the pixmap even when it is not found", "vindle-test-missing", view,
       "zzz", "V", missing},
      {"a file that fails to load",
       "vindle-test-broken",
       view,
       "zzz",
       "V",
       {{spdlog::level::debug, "Found PNG icon: " + broken.string()},
        {spdlog::level::debug, "Loading icon 'vindle-test-broken' from " + broken.string()},
        {spdlog::level::warn,
         "Failed to load icon 'vindle-test-broken': Failed to open image: " + broken.string()}}},
      {"a relative path is not looked up",
       "../../../pixmaps/vindle-test-loose",
       std::nullopt,
       "zzz",
       ".",
       {{spdlog::level::debug, "Icon not found: ../../../pixmaps/vindle-test-loose"},
        {spdlog::level::debug, "Icon '../../../pixmaps/vindle-test-loose' not found in themes"}}},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    spdlog::set_level(spdlog::level::debug);
    Canvas canvas(kWidth, kHeight);
    draw_item(canvas, c.label, c.name, c.pixmap, 10, 5);
    Canvas expected(kWidth, kHeight);
    draw_placeholder(expected, c.placeholder, 10, 5);
    EXPECT_TRUE(same_pixels(canvas, expected)) << c.what;
    const auto records = capture.records();
    ASSERT_EQ(records.size(), c.lines.size()) << c.what;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, c.lines[i].level) << c.what;
      EXPECT_EQ(records[i].message, c.lines[i].message) << c.what;
    }
  }
}

// The drawing as the slot's geometry defines it, straight into the frame, for comparison with
// the pixels a prepared icon keeps between frames.
void draw_directly(cairo_t* cr, const PreparedIcon& icon, const std::string& letter, double x,
                   double y, std::uint32_t size) {
  if (cairo_surface_t* image = IconsProbe::image(icon)) {
    cairo_save(cr);
    cairo_translate(cr, x + (int(size) - cairo_image_surface_get_width(image)) / 2,
                    y + (int(size) - cairo_image_surface_get_height(image)) / 2);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return;
  }
  const double half = size * 0.5;
  cairo_new_path(cr);
  cairo_arc(cr, x + half, y + half, half - 2, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0.3, 0.3, 0.3, 1.0);
  cairo_fill(cr);
  cairo_arc(cr, x + half, y + half, half - 2, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1.0);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  if (letter.empty()) return;
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, half);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, letter.c_str(), &extents);
  cairo_move_to(cr, x + half - extents.width / 2 - extents.x_bearing,
                y + half - extents.height / 2 - extents.y_bearing);
  cairo_show_text(cr, letter.c_str());
  cairo_new_path(cr);
}

int largest_difference(const Canvas& a, const Canvas& b) {
  int largest = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int shift : {0, 8, 16, 24}) {
        const int pa = int((a.pixel(x, y) >> shift) & 0xff);
        const int pb = int((b.pixel(x, y) >> shift) & 0xff);
        largest = std::max(largest, std::abs(pa - pb));
      }
    }
  }
  return largest;
}

TEST(PreparedIcon, PaintsWhatDirectDrawingGivesAtAnyPosition) {
  const auto argb = argb_pixmap(12, 10, 200, 250, 120, 10);
  struct Case {
    const char* what;
    PreparedIcon icon;
    std::string letter;
  };
  Case cases[] = {
      {"an image", prepare_sni_icon("", std::nullopt, PixmapView{12, 10, argb}, 18, {}), ""},
      {"a placeholder", PreparedIcon::placeholder("nm-applet"), "N"},
      {"a wide letter", PreparedIcon::placeholder("\uFB03"), "FFI"},
      {"a bare disc", PreparedIcon::placeholder(""), ""},
  };
  // The same fraction twice (the kept pixels are reused), then others.
  const std::pair<double, double> positions[] = {
      {10.25, 5.5}, {30.25, 7.5}, {10.75, 5.125}, {10, 5}, {3.999, 20.001}};
  for (auto& c : cases) {
    for (bool background : {false, true}) {
      for (auto [x, y] : positions) {
        Canvas painted(kWidth, kHeight);
        Canvas expected(kWidth, kHeight);
        if (background) {
          for (const Canvas* canvas : {&painted, &expected}) {
            cairo_set_source_rgb(canvas->cr.get(), 0.1, 0.6, 0.3);
            cairo_paint(canvas->cr.get());
          }
        }
        c.icon.paint(painted.cr.get(), x, y, 18);
        draw_directly(expected.cr.get(), c.icon, c.letter, x, y, 18);
        // Exact on a transparent frame; over a background the order of rounding differs.
        EXPECT_LE(largest_difference(painted, expected), background ? 2 : 0)
            << c.what << " at " << x << "," << y << (background ? " over a background" : "");
      }
    }
  }
}

TEST(PreparedIcon, SaysWhatItShows) {
  EXPECT_EQ(IconsProbe::image(PreparedIcon()), nullptr);
  EXPECT_FALSE(IconsProbe::is_placeholder(PreparedIcon()));
  EXPECT_TRUE(IconsProbe::is_placeholder(PreparedIcon::placeholder("")));
  const auto argb = argb_pixmap(40, 20, 255, 0, 0, 255);
  const PreparedIcon icon =
      prepare_sni_icon("item", std::nullopt, PixmapView{40, 20, argb}, 24, fixture_paths());
  ASSERT_NE(IconsProbe::image(icon), nullptr);
  EXPECT_FALSE(IconsProbe::is_placeholder(icon));
  EXPECT_EQ(cairo_image_surface_get_width(IconsProbe::image(icon)), 24);
  EXPECT_EQ(cairo_image_surface_get_height(IconsProbe::image(icon)), 12);
}

}  // namespace
}  // namespace vindle::modules::tray::icons
