#include "daemon/refused_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

#include "bars/frame.hpp"
#include "config/text_file.hpp"
#include "render/surface.hpp"
#include "render/text.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"

namespace vindle::daemon {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// The closed range the numbers of one kind must lie in. NaN lies in none.
struct Range {
  double min;
  double max;

  bool holds(double value) const { return value >= min && value <= max; }
  std::string text() const {
    if (min == -kLargest) return "a finite number";
    if (max == kUnbounded) return fmt::format("at least {}", min);
    return fmt::format("from {} to {}", min, max);
  }
};

// The kinds of numbers, with the reasons for their ranges; docs/configuration.md lists the range
// of every key.
// Paddings, margins, gaps, line widths, radii, blur, in pixels: more than a bar could show is a
// mistake, and infinities or NaN wipe the blocks out of the layout.
constexpr Range kPixels{0, 1000};
constexpr Range kOffset{-1000, 1000};  // the shadow's offset, pixels either way
// Tray icons, in pixels: what icon themes and tray pixmaps offer. Icon slots are 16-bit window
// geometry, where larger sizes wrap around.
constexpr Range kIconSize{1, 512};
// Font sizes, in points: 0 draws nothing, and a few hundred points make every glyph taller than
// a bar, which then shows nothing readable (500 drew nothing in a bar of 32 pixels).
constexpr Range kFontSize{1, 200};
constexpr Range kPercent{0, 100};
constexpr Range kStep{1, 100};            // a volume step, in percent
constexpr Range kSeconds{1, kUnbounded};  // 0 would start a command on every tick
constexpr Range kMilliseconds{0, 10000};  // animations
constexpr Range kCharacters{1, kUnbounded};
constexpr Range kFraction{0, 1};     // a place along a gradient
constexpr Range kCentre{-100, 100};  // fractions of the bar's width and height
constexpr Range kRadius{0, 100};     // fraction of the bar's smaller side
constexpr Range kLoad{0, 10000};     // load averages
constexpr Range kFinite{-kLargest, kLargest};
// A bar's height, in pixels, as far as a render surface goes; a height within it that the
// monitors or the X server cannot take is refused_height's to find.
constexpr Range kHeight{1, render::RenderSurface::kMaxSide};

// Why a value is refused: "Invalid ... {value}: must be ...".
using Finding = std::optional<std::string>;

// A number as messages write it: every NaN as "nan", whatever its sign bit.
template <class T>
std::string number_text(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(value)) return "nan";
  }
  return fmt::format("{}", value);
}

template <class T>
Finding outside(std::string_view what, T value, const Range& range) {
  if (range.holds(static_cast<double>(value))) return std::nullopt;
  return fmt::format("Invalid {} {}: must be {}", what, number_text(value), range.text());
}

// The first of `findings` there is.
Finding first(std::initializer_list<Finding> findings) {
  for (const auto& finding : findings) {
    if (finding) return finding;
  }
  return std::nullopt;
}

// The refused numbers of one configuration, each put back to its fallback as it is found.
class Refusals {
 public:
  // `non_finite`: the numbers the reader could not take into the configuration.
  explicit Refusals(std::span<const config::NonFiniteNumber> non_finite)
      : non_finite_(non_finite) {}

  // `value` stands at `key`; when `check` finds something wrong in it, it takes `fallback` whole.
  template <class T, class Check>
  void unit(std::string key, T& value, const T& fallback, const Check& check) {
    if (auto finding = check(std::as_const(value))) {
      found_.push_back(RefusedValue{std::move(key), std::move(*finding)});
      value = fallback;
    }
  }

  // A number the reader could not take, NaN or an infinity, at `key` or inside it (an entry of a
  // list): the value at `key` takes `fallback` whole. True when there was one.
  template <class T>
  bool not_taken(const std::string& key, std::string_view what, const Range& range, T& value,
                 const T& fallback) {
    const auto at_key = [&](const config::NonFiniteNumber& n) {
      return n.key == key || (n.key.starts_with(key) && n.key[key.size()] == '.');
    };
    const auto number = std::find_if(non_finite_.begin(), non_finite_.end(), at_key);
    if (number == non_finite_.end()) return false;
    // An infinity lies within a range without an upper end, but no whole number is infinite.
    auto finding = outside(what, number->value, range);
    if (!finding) {
      finding =
          fmt::format("Invalid {} {}: must be a finite number", what, number_text(number->value));
    }
    found_.push_back(RefusedValue{key, std::move(*finding)});
    value = fallback;
    return true;
  }

  template <class T>
  void number(std::string key, T& value, const T& fallback, const Range& range) {
    if (not_taken(key, "number", range, value, fallback)) return;
    unit(std::move(key), value, fallback, [&](T v) { return outside("number", v, range); });
  }

  template <class T>
  void number(std::string key, std::optional<T>& value, const std::optional<T>& fallback,
              const Range& range) {
    unit(std::move(key), value, fallback, [&](const std::optional<T>& v) -> Finding {
      return v ? outside("number", *v, range) : std::nullopt;
    });
  }

  // The four sides of a margin or padding, one key each.
  template <class Sides>
  void sides(const std::string& key, Sides& value, const Sides& fallback, const Range& range) {
    number(key + ".top", value.top, fallback.top, range);
    number(key + ".right", value.right, fallback.right, range);
    number(key + ".bottom", value.bottom, fallback.bottom, range);
    number(key + ".left", value.left, fallback.left, range);
  }

  std::vector<RefusedValue> take() { return std::move(found_); }

 private:
  std::span<const config::NonFiniteNumber> non_finite_;
  std::vector<RefusedValue> found_;
};

Finding gradient_finding(const config::BackgroundConfig& background) {
  const auto* gradient = std::get_if<config::GradientConfig>(&background);
  if (gradient == nullptr) return std::nullopt;
  for (const auto& stop : gradient->stops) {
    if (auto finding = outside("gradient stop position", stop.position, kFraction)) return finding;
  }
  if (const auto& centre = gradient->center) {
    if (auto finding = first({outside("gradient centre x", centre->first, kCentre),
                              outside("gradient centre y", centre->second, kCentre)})) {
      return finding;
    }
  }
  if (gradient->radius) return outside("gradient radius", *gradient->radius, kRadius);
  return std::nullopt;
}

// The size a font string gives, in points (a pixel size taken as points, as drawing does).
std::optional<double> font_size(const std::string& font) {
  const render::FontDescriptionPtr description(
      pango_font_description_from_string(render::convert_font_string(font).c_str()));
  if ((pango_font_description_get_set_fields(description.get()) & PANGO_FONT_MASK_SIZE) == 0) {
    return std::nullopt;
  }
  return static_cast<double>(pango_font_description_get_size(description.get())) / PANGO_SCALE;
}

Finding fonts_finding(const std::vector<std::string>& fonts) {
  for (const auto& font : fonts) {
    const auto size = font_size(font);
    if (size && !kFontSize.holds(*size)) {
      return fmt::format("Invalid font size {} in {}: must be {}", number_text(*size),
                         debug_quote(font), kFontSize.text());
    }
  }
  return std::nullopt;
}

Finding shadow_finding(const std::optional<config::ShadowConfig>& shadow) {
  if (!shadow) return std::nullopt;
  return first({outside("shadow blur", shadow->blur, kPixels),
                outside("shadow offset x", shadow->offset.x, kOffset),
                outside("shadow offset y", shadow->offset.y, kOffset)});
}

Finding underline_finding(const std::optional<config::UnderlineConfig>& underline) {
  return underline ? outside("underline width", underline->width, kPixels) : std::nullopt;
}

Finding transition_finding(const std::optional<config::TransitionConfig>& transition) {
  return transition ? outside("transition duration", transition->duration, kMilliseconds)
                    : std::nullopt;
}

Finding graph_finding(const std::optional<config::GraphConfig>& graph) {
  return graph ? outside("graph width", graph->width, kPixels) : std::nullopt;
}

template <class Icon>
Finding icons_finding(const std::vector<Icon>& icons) {
  for (const auto& icon : icons) {
    if (auto finding = outside("icon threshold", icon.threshold, kPercent)) return finding;
  }
  return std::nullopt;
}

void refuse_bar_numbers(Refusals& r, config::BarConfig& c, const config::BarConfig& f) {
  r.not_taken("height", "bar height", kHeight, c.height, f.height);
  r.sides("margin", c.margin, f.margin, kPixels);
  r.sides("padding", c.padding, f.padding, kPixels);
  r.unit("background", c.background, f.background, gradient_finding);
  // Any opacity is brought into 0..1; NaN would make the bar invisible.
  r.number("opacity", c.opacity, f.opacity, kFinite);
  r.unit("fonts", c.fonts, f.fonts, fonts_finding);
  r.number("border.width", c.border.width, f.border.width, kPixels);
  r.number("border.radius", c.border.radius, f.border.radius, kPixels);
  r.unit("shadow", c.shadow, f.shadow, shadow_finding);
  r.number("animations.duration", c.animations.duration, f.animations.duration, kMilliseconds);
  r.sides("separator.padding", c.separator.padding, f.separator.padding, kPixels);
}

// The interval and the two thresholds of the cpu, memory and filesystem records.
template <class Gauge>
void refuse_gauge_numbers(Refusals& r, const std::string& key, Gauge& c, const Gauge& f) {
  r.number(key + ".interval", c.interval, f.interval, kSeconds);
  r.number(key + ".warning_threshold", c.warning_threshold, f.warning_threshold, kPercent);
  r.number(key + ".critical_threshold", c.critical_threshold, f.critical_threshold, kPercent);
}

void refuse_module_numbers(Refusals& r, config::ModulesConfig& c, const config::ModulesConfig& f) {
  r.unit("modules.workspaces.focused.underline", c.workspaces.focused.underline,
         f.workspaces.focused.underline, underline_finding);
  r.unit("modules.workspaces.unfocused.underline", c.workspaces.unfocused.underline,
         f.workspaces.unfocused.underline, underline_finding);
  r.unit("modules.workspaces.urgent.underline", c.workspaces.urgent.underline,
         f.workspaces.urgent.underline, underline_finding);
  r.unit("modules.workspaces.transition", c.workspaces.transition, f.workspaces.transition,
         transition_finding);
  r.number("modules.workspaces.font_size", c.workspaces.font_size, f.workspaces.font_size,
           kFontSize);

  r.number("modules.window_title.max_length", c.window_title.max_length, f.window_title.max_length,
           kCharacters);
  r.number("modules.window_title.icon_spacing", c.window_title.icon_spacing,
           f.window_title.icon_spacing, kPixels);

  refuse_gauge_numbers(r, "modules.cpu", c.cpu, f.cpu);
  r.unit("modules.cpu.graph", c.cpu.graph, f.cpu.graph, graph_finding);
  refuse_gauge_numbers(r, "modules.memory", c.memory, f.memory);

  if (!r.not_taken("modules.battery.icons", "icon threshold", kPercent, c.battery.icons,
                   f.battery.icons)) {
    r.unit("modules.battery.icons", c.battery.icons, f.battery.icons,
           icons_finding<config::BatteryIcon>);
  }
  r.number("modules.battery.low_threshold", c.battery.low_threshold, f.battery.low_threshold,
           kPercent);

  if (!r.not_taken("modules.pulseaudio.icons", "icon threshold", kPercent, c.pulseaudio.icons,
                   f.pulseaudio.icons)) {
    r.unit("modules.pulseaudio.icons", c.pulseaudio.icons, f.pulseaudio.icons,
           icons_finding<config::VolumeIcon>);
  }
  r.number("modules.pulseaudio.scroll_step", c.pulseaudio.scroll_step, f.pulseaudio.scroll_step,
           kStep);

  r.number("modules.datetime.interval", c.datetime.interval, f.datetime.interval, kSeconds);

  refuse_gauge_numbers(r, "modules.filesystem", c.filesystem, f.filesystem);

  r.number("modules.tray.icon_size", c.tray.icon_size, f.tray.icon_size, kIconSize);
  r.number("modules.tray.spacing", c.tray.spacing, f.tray.spacing, kPixels);
  r.sides("modules.tray.padding", c.tray.padding, f.tray.padding, kPixels);

  using Status = config::StatusConfig;
  const auto status = [&](const char* name, auto Status::*member, const Range& range) {
    r.number(std::string("modules.status.") + name, c.status.*member, f.status.*member, range);
  };
  status("interval", &Status::interval, kSeconds);
  status("warning_threshold_load", &Status::warning_threshold_load, kLoad);
  status("critical_threshold_load", &Status::critical_threshold_load, kLoad);
  status("warning_threshold_mem", &Status::warning_threshold_mem, kPercent);
  status("critical_threshold_mem", &Status::critical_threshold_mem, kPercent);
  status("warning_threshold_disk", &Status::warning_threshold_disk, kPercent);
  status("critical_threshold_disk", &Status::critical_threshold_disk, kPercent);

  // A script the fallback does not have falls back to what a script table leaving the key out
  // gets.
  const config::ScriptConfig unset;
  for (auto& [name, script] : c.script) {
    const auto previous = f.script.find(name);
    const auto& fallback = previous != f.script.end() ? previous->second : unset;
    const std::string key = "modules.script." + name;
    r.number(key + ".interval", script.interval, fallback.interval, kSeconds);
    r.number(key + ".font_size", script.font_size, fallback.font_size, kFontSize);
  }
}

}  // namespace

std::vector<RefusedValue> refuse_numbers(config::BarConfig& config,
                                         const config::BarConfig& fallback,
                                         std::span<const config::NonFiniteNumber> non_finite) {
  Refusals refusals(non_finite);
  refuse_bar_numbers(refusals, config, fallback);
  refuse_module_numbers(refusals, config.modules, fallback.modules);
  return refusals.take();
}

std::optional<RefusedValue> refused_background(const config::BarConfig& config) {
  try {
    bars::config_to_background(config.background);
    return std::nullopt;
  } catch (const Error& e) {
    return RefusedValue{"background", e.what()};
  }
}

std::optional<RefusedValue> refused_height(const x11::Connection& connection, std::uint16_t widest,
                                           std::uint16_t height) {
  if (height == 0) {
    return RefusedValue{"height", "Invalid bar height 0: a bar must be at least 1 pixel high"};
  }
  const auto most = render::RenderSurface::max_height(connection, widest);
  if (height <= most) return std::nullopt;
  if (widest == 0) {
    return RefusedValue{"height", fmt::format("Invalid bar height {}: a bar can be at most {} "
                                              "pixels high",
                                              height, most)};
  }
  return RefusedValue{
      "height",
      fmt::format("Invalid bar height {}: a bar {} pixels wide can be at most {} pixels high",
                  height, widest, most)};
}

std::string where_set(const RefusedValue& refused, const std::filesystem::path& file) {
  if (file.empty()) {
    return fmt::format("{} (key \"{}\" in the built-in defaults)", refused.message, refused.key);
  }
  return fmt::format("{} (key \"{}\" in {})", refused.message, refused.key,
                     config::path_text(file));
}

}  // namespace vindle::daemon
