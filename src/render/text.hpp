#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/color.hpp"
#include "util/glib_handle.hpp"
#include "util/handle.hpp"

namespace vindle::render {

// Width and height of a line of text, in whole pixels.
struct TextSize {
  double width = 0.0;
  double height = 0.0;

  bool operator==(const TextSize&) const = default;
};

// Measures lines of text. The layout only needs this much of the text renderer, so it can be
// tested with a measurer of fixed widths.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;

  // The logical pixel size of `text` in the first font, at `font_size` points when given.
  virtual TextSize measure_with_size(cairo_t* cr, std::string_view text,
                                     std::optional<double> font_size) const = 0;
};

// How much of a text is laid out and drawn: a longer text is cut there, on a character boundary,
// before it reaches Pango. No bar is that wide, and a megabyte of text would otherwise cost
// hundreds of megabytes of shaping and overflow Pango's widths.
inline constexpr std::size_t kMaxTextBytes = 4096;

using PangoLayoutPtr = GObjectPtr<PangoLayout>;
using FontDescriptionPtr = Handle<PangoFontDescription, pango_font_description_free>;

// Turns a configured font string ("Family:size=10:weight=bold:style=italic") into the string form
// Pango parses ("Family bold italic 10"). A string without ":" is returned unchanged.
std::string convert_font_string(std::string_view configured);

// A size in points or pixels as Pango units (x 1024, truncated), limited to the signed 32-bit
// range; NaN gives 0.
int to_pango_units(double value);

// The configured fonts, parsed once, with single-line text measuring and drawing. Only the first
// font is used; without fonts, Pango's default font is used and font sizes are ignored.
//
// Every text is drawn on one line: line feeds and carriage returns as blanks, NUL bytes left out,
// and at most its first kMaxTextBytes. Shaped layouts are kept between calls (keyed by text, size
// and width), so a bar whose texts do not change costs no shaping per frame. Use from one thread
// only.
class TextRenderer : public TextMeasurer {
 public:
  explicit TextRenderer(const std::vector<std::string>& fonts);
  ~TextRenderer() override;
  TextRenderer(TextRenderer&&) noexcept;
  TextRenderer& operator=(TextRenderer&&) noexcept;

  // The parsed font descriptions, in configuration order.
  const std::vector<FontDescriptionPtr>& fonts() const { return fonts_; }

  // A new layout for the context, in the first font at `font_size` points (Pango's default font
  // when there is none).
  PangoLayoutPtr create_layout_with_size(cairo_t* cr, double font_size) const;

  TextSize measure_with_size(cairo_t* cr, std::string_view text,
                             std::optional<double> font_size) const override;

  // Draws `text` with its top-left corner at (x, y) in `color`, cut with an ellipsis at its end
  // when wider than `max_width` (a negative width means no limit). Returns the size drawn.
  TextSize render_ellipsized_with_size(cairo_t* cr, std::string_view text, const Color& color,
                                       double x, double y, double max_width,
                                       std::optional<double> font_size) const;

  // The columns, from the first to past the last, that drawing `text` as above at `x` may
  // touch; an empty range at `x` for text without ink.
  std::pair<double, double> ink_columns(cairo_t* cr, std::string_view text, double x,
                                        double max_width, std::optional<double> font_size) const;

 private:
  struct Cache;

  // The layout render_ellipsized_with_size draws.
  PangoLayout* drawn_layout(cairo_t* cr, std::string_view text, double max_width,
                            std::optional<double> font_size) const;

  std::vector<FontDescriptionPtr> fonts_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace vindle::render
