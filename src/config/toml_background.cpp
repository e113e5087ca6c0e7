// The bar's background: a colour text, or else a gradient description.
//
// Unlike the other records the background is tried form by form, and whatever fails inside the
// gradient is reported as one fixed message on the `background` key, with no inner key path or
// position. Its arrays are also stricter than the other records': surplus elements fail (in the
// gradient, in a stop and in `center` alike).

#include <array>

#include "config/toml_engine.hpp"

namespace vindle::config::toml_detail {

namespace {

// The gradient form does not match; the reason is not reported.
struct NoMatch {};

double number(const toml::node& node) {
  if (const auto* real = node.as_floating_point()) return real->get();
  if (const auto* integer = node.as_integer()) return static_cast<double>(integer->get());
  throw NoMatch{};
}

std::string text(const toml::node& node) {
  const auto* value = node.as_string();
  if (!value) throw NoMatch{};
  return value->get();
}

template <class E, std::size_t N>
E enumeration(const toml::node& node, const std::array<std::pair<std::string_view, E>, N>& values) {
  const auto* value = node.as_string();
  if (!value) throw NoMatch{};
  for (const auto& [name, e] : values) {
    if (name == value->get()) return e;
  }
  throw NoMatch{};
}

constexpr std::array<std::pair<std::string_view, GradientType>, 2> kTypes = {{
    {"gradient", GradientType::Linear},
    {"radial", GradientType::Radial},
}};

constexpr std::array<std::pair<std::string_view, GradientDirection>, 3> kDirections = {{
    {"horizontal", GradientDirection::Horizontal},
    {"vertical", GradientDirection::Vertical},
    {"diagonal", GradientDirection::Diagonal},
}};

const toml::array& sequence(const toml::node& node) {
  const auto* array = node.as_array();
  if (!array) throw NoMatch{};
  return *array;
}

GradientStopConfig stop(const toml::node& node) {
  GradientStopConfig result;
  if (const auto* table = node.as_table()) {
    bool has_position = false;
    bool has_color = false;
    for (const auto& entry : ordered_entries(*table)) {
      const std::string_view key = entry.key->str();
      if (key == "position") {
        result.position = number(*entry.value);
        has_position = true;
      } else if (key == "color") {
        result.color = text(*entry.value);
        has_color = true;
      }
    }
    if (!has_position || !has_color) throw NoMatch{};
    return result;
  }
  const auto& array = sequence(node);  // a date-time holds no key, so it fails either way
  if (array.size() != 2) throw NoMatch{};
  result.position = number(*array.get(0));
  result.color = text(*array.get(1));
  return result;
}

std::vector<GradientStopConfig> stops(const toml::node& node) {
  std::vector<GradientStopConfig> result;
  for (const auto& element : sequence(node)) result.push_back(stop(element));
  return result;
}

std::pair<double, double> center(const toml::node& node) {
  const auto& array = sequence(node);
  if (array.size() != 2) throw NoMatch{};
  return {number(*array.get(0)), number(*array.get(1))};
}

GradientConfig gradient(const toml::node& node) {
  GradientConfig result;
  if (const auto* table = node.as_table()) {
    bool has_type = false;
    bool has_stops = false;
    for (const auto& entry : ordered_entries(*table)) {
      const std::string_view key = entry.key->str();
      const toml::node& value = *entry.value;
      if (key == "type") {
        result.type = enumeration(value, kTypes);
        has_type = true;
      } else if (key == "direction") {
        result.direction = enumeration(value, kDirections);
      } else if (key == "stops") {
        result.stops = stops(value);
        has_stops = true;
      } else if (key == "center") {
        result.center = center(value);
      } else if (key == "radius") {
        result.radius = number(value);
      }
    }
    if (!has_type || !has_stops) throw NoMatch{};
    return result;
  }
  // Positional: type, direction, stops, then optionally center and radius.
  const auto& array = sequence(node);
  if (array.size() < 3 || array.size() > 5) throw NoMatch{};
  result.type = enumeration(*array.get(0), kTypes);
  result.direction = enumeration(*array.get(1), kDirections);
  result.stops = stops(*array.get(2));
  if (array.size() > 3) result.center = center(*array.get(3));
  if (array.size() > 4) result.radius = number(*array.get(4));
  return result;
}

}  // namespace

void read_value(BackgroundConfig& out, const toml::node& node) {
  if (const auto* colour = node.as_string()) {
    out = colour->get();
    return;
  }
  try {
    out = gradient(node);
  } catch (const NoMatch&) {
    fail("data did not match any variant of untagged enum BackgroundConfig", node.source());
  }
}

}  // namespace vindle::config::toml_detail
