#include "render/text.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "render/cairo.hpp"
#include "util/debug_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::render {

namespace {

// Stands for "no size given" (or a size that leaves the description as it is) in cache keys.
constexpr std::int64_t kKeepSize = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::string convert_font_string(std::string_view configured) {
  const auto colon = configured.find(':');
  if (colon == std::string_view::npos) return std::string(configured);

  std::string_view family = configured.substr(0, colon);
  std::optional<std::int32_t> size;
  std::optional<std::string_view> style;
  std::optional<std::string_view> weight;
  std::string_view rest = configured.substr(colon + 1);
  while (true) {
    const auto next = rest.find(':');
    const std::string_view part = rest.substr(0, next);
    if (const auto eq = part.find('='); eq != std::string_view::npos) {
      const auto key = trim(part.substr(0, eq));
      const auto value = trim(part.substr(eq + 1));
      if (key == "size" || key == "pixelsize") {
        size = parse_i32(value);
      } else if (key == "style") {
        style = value;
      } else if (key == "weight") {
        weight = value;
      }
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }

  std::string out(family);
  if (weight) out.append(" ").append(*weight);
  if (style) out.append(" ").append(*style);
  if (size) out.append(" ").append(std::to_string(*size));
  return out;
}

int to_pango_units(double value) {
  if (std::isnan(value)) return 0;
  const double units = std::trunc(value * PANGO_SCALE);
  if (units >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (units <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(units);
}

namespace {

void append_bytes(std::string& out, std::int64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof bytes);
}

// The first font at `size_units`, or unchanged for kKeepSize; null without fonts.
FontDescriptionPtr sized_font(const std::vector<FontDescriptionPtr>& fonts,
                              std::int64_t size_units) {
  if (fonts.empty()) return nullptr;
  FontDescriptionPtr description(pango_font_description_copy(fonts.front().get()));
  if (size_units != kKeepSize)
    pango_font_description_set_size(description.get(), static_cast<gint>(size_units));
  return description;
}

// The cache key's size: kKeepSize when the first font stays as it is. A negative size is refused
// by Pango (with a critical warning) and leaves the size unchanged, so it is treated as absent.
std::int64_t size_key(const std::vector<FontDescriptionPtr>& fonts,
                      std::optional<double> font_size) {
  if (fonts.empty() || !font_size) return kKeepSize;
  const int units = to_pango_units(*font_size);
  return units < 0 ? kKeepSize : units;
}

}  // namespace

// Shaped layouts kept between calls, keyed by font size, layout width and text. All share one
// Pango context, which follows the cairo context each call is made with.
struct TextRenderer::Cache {
  struct Entry {
    PangoLayoutPtr layout;
    std::uint64_t last_use = 0;
  };

  // Bounded: past this many entries, those unused for the last half of it are dropped.
  static constexpr std::size_t kMaxEntries = 256;

  // Brings the Pango context in line with the cairo context. Pango's own update marks every layout
  // for a new layout pass on each call, even when nothing differs, so it is only called when the
  // transform or the font options have changed since the previous call.
  void follow(cairo_t* cr) {
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    bool same = context != nullptr && matrix.xx == last_matrix.xx && matrix.yx == last_matrix.yx &&
                matrix.xy == last_matrix.xy && matrix.yy == last_matrix.yy &&
                matrix.x0 == last_matrix.x0 && matrix.y0 == last_matrix.y0;
    cairo_surface_get_font_options(cairo_get_target(cr), scratch_options.get());
    same = same && cairo_font_options_equal(scratch_options.get(), surface_options.get());
    std::swap(scratch_options, surface_options);
    cairo_get_font_options(cr, scratch_options.get());
    same = same && cairo_font_options_equal(scratch_options.get(), context_options.get());
    std::swap(scratch_options, context_options);
    last_matrix = matrix;
    if (same) return;
    if (context == nullptr) {
      context.reset(pango_cairo_create_context(cr));
    } else {
      pango_cairo_update_context(cr, context.get());
    }
  }

  GObjectPtr<PangoContext> context;
  cairo_matrix_t last_matrix{};
  CairoFontOptions surface_options{cairo_font_options_create()};
  CairoFontOptions context_options{cairo_font_options_create()};
  CairoFontOptions scratch_options{cairo_font_options_create()};
  // Declared after the context its layouts were made in, so they are released first.
  std::unordered_map<std::string, Entry> entries;
  std::string key;  // reused for look-ups, so a hit allocates nothing
  std::uint64_t clock = 0;

  // The layout of `text` at a size and width (in Pango units, -1 for no limit), ellipsized at
  // its end when wider; made and shaped on first use.
  PangoLayout* layout(const std::vector<FontDescriptionPtr>& fonts, cairo_t* cr,
                      std::string_view text, std::int64_t size_units, int width_units) {
    text = utf8::leading_bytes(text, kMaxTextBytes);
    follow(cr);
    ++clock;
    key.clear();
    append_bytes(key, size_units);
    append_bytes(key, width_units);
    key.append(text);
    if (auto it = entries.find(key); it != entries.end()) {
      it->second.last_use = clock;
      return it->second.layout.get();
    }

    if (entries.size() >= kMaxEntries) evict_stale();
    PangoLayoutPtr layout(pango_layout_new(context.get()));
    if (auto description = sized_font(fonts, size_units)) {
      pango_layout_set_font_description(layout.get(), description.get());
    }
    // A block is one line: a line feed or carriage return is shown as a blank, and any other
    // paragraph separator as a glyph, never as a new line. Pango ends a text at its first NUL,
    // so NULs are left out: what follows one is still shown.
    std::string one_line;
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      one_line.reserve(text.size());
      for (char c : text) {
        if (c == '\0') continue;
        one_line.push_back(c == '\r' || c == '\n' ? ' ' : c);
      }
      text = one_line;
    }
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(layout.get(), width_units);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    PangoLayout* raw = layout.get();
    entries.emplace(key, Entry{std::move(layout), clock});
    return raw;
  }

  void evict_stale() {
    const std::uint64_t keep_after = clock - kMaxEntries / 2;
    std::erase_if(entries, [&](const auto& item) { return item.second.last_use <= keep_after; });
  }
};

TextRenderer::TextRenderer(const std::vector<std::string>& fonts) : cache_(new Cache) {
  fonts_.reserve(fonts.size());
  for (const auto& configured : fonts) {
    const std::string converted = convert_font_string(configured);
    FontDescriptionPtr description(pango_font_description_from_string(converted.c_str()));
    const GCharPtr text(pango_font_description_to_string(description.get()));
    spdlog::debug("Loaded font: {} -> {}", capped(configured), capped(text.get()));
    fonts_.push_back(std::move(description));
  }
}

TextRenderer::~TextRenderer() = default;
TextRenderer::TextRenderer(TextRenderer&&) noexcept = default;
TextRenderer& TextRenderer::operator=(TextRenderer&&) noexcept = default;

PangoLayoutPtr TextRenderer::create_layout_with_size(cairo_t* cr, double font_size) const {
  PangoLayoutPtr layout(pango_cairo_create_layout(cr));
  if (auto description = sized_font(fonts_, size_key(fonts_, font_size))) {
    pango_layout_set_font_description(layout.get(), description.get());
  }
  return layout;
}

TextSize TextRenderer::measure_with_size(cairo_t* cr, std::string_view text,
                                         std::optional<double> font_size) const {
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(cache_->layout(fonts_, cr, text, size_key(fonts_, font_size), -1),
                              &width, &height);
  return {static_cast<double>(width), static_cast<double>(height)};
}

PangoLayout* TextRenderer::drawn_layout(cairo_t* cr, std::string_view text, double max_width,
                                        std::optional<double> font_size) const {
  const std::int64_t size_units = size_key(fonts_, font_size);
  // Pango takes any negative width as no limit.
  const int width_units = std::max(to_pango_units(max_width), -1);
  PangoLayout* layout = cache_->layout(fonts_, cr, text, size_units, -1);
  if (width_units >= 0) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // A text that fits is drawn exactly as measured: only a wider one needs a layout of its own.
    if (logical.width >= width_units) {
      layout = cache_->layout(fonts_, cr, text, size_units, width_units);
    }
  }
  return layout;
}

TextSize TextRenderer::render_ellipsized_with_size(cairo_t* cr, std::string_view text,
                                                   const Color& color, double x, double y,
                                                   double max_width,
                                                   std::optional<double> font_size) const {
  PangoLayout* layout = drawn_layout(cr, text, max_width, font_size);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  return {static_cast<double>(width), static_cast<double>(height)};
}

std::pair<double, double> TextRenderer::ink_columns(cairo_t* cr, std::string_view text, double x,
                                                    double max_width,
                                                    std::optional<double> font_size) const {
  PangoRectangle ink;
  pango_layout_get_pixel_extents(drawn_layout(cr, text, max_width, font_size), &ink, nullptr);
  if (ink.width <= 0) return {x, x};
  // Antialiasing may touch the pixel beside a glyph's box.
  return {std::floor(x + ink.x) - 1.0, std::ceil(x + ink.x + ink.width) + 1.0};
}

}  // namespace vindle::render
