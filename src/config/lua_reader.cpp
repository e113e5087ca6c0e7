#include "config/lua_reader.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "config/lua_state.hpp"
#include "config/lua_value.hpp"
#include "util/text.hpp"

namespace vindle::config {
namespace {

// Pushes t[key] for the table at `table`, with ordinary indexing. Returns false, with nothing
// pushed, when the read raised an error (its text goes to `error` when given).
bool push_field(lua_State* state, int table, const char* key, std::string* error = nullptr) {
  if (!lua_checkstack(state, 1)) {
    if (error) *error = "stack overflow";
    return false;
  }
  lua_pushvalue(state, table);
  return protected_call(
      state, 1, 1,
      [key](lua_State* inner) {
        lua_getfield(inner, 1, key);
        return 1;
      },
      error);
}

// A table on the stack, read key by key. Each read gives nothing when the read raises or the
// value does not convert; the stack is left as it was. A NaN or an infinity that a key holding a
// whole number cannot take is noted, when there are notes, under the key's full name: `path`
// (the keys that lead to this table, each followed by a dot) and the key.
class Table {
 public:
  Table(lua_State* state, int index, std::vector<NonFiniteNumber>* notes = nullptr,
        std::string path = {})
      : state_(state), index_(lua_absindex(state, index)), notes_(notes), path_(std::move(path)) {}

  lua_State* state() const { return state_; }
  int index() const { return index_; }

  // The table at stack index `index`, found under `key` of this one; an empty key for an entry
  // of a list, whose keys are named after the list.
  Table inner(int index, std::string_view key) const {
    return Table(state_, index, notes_, key.empty() ? path_ : path_ + std::string(key) + ".");
  }

  // Reads the key and hands the stack index of its value to `convert`, which returns an
  // optional. Nothing when the read raises.
  template <class Convert>
  auto read(const char* key, Convert&& convert) const {
    using Result = std::invoke_result_t<Convert&, int>;
    const StackGuard guard(state_);
    if (!push_field(state_, index_, key)) return Result{};
    return convert(lua_gettop(state_));
  }

  std::optional<double> number(const char* key) const {
    return read(key, [this](int value) { return to_float(state_, value); });
  }

  std::optional<std::string> text(const char* key) const {
    return read(key, [this](int value) { return to_text(state_, value); });
  }

  // An unsigned integer that fits T; fractions are dropped.
  template <class T>
  std::optional<T> whole(const char* key) const {
    return read(key, [this, key](int value) -> std::optional<T> {
      const auto number = to_unsigned(state_, value, std::numeric_limits<T>::max());
      if (number) return static_cast<T>(*number);
      note_non_finite(key, value);
      return std::nullopt;
    });
  }

  // Lua truthiness; nothing only when the read raises.
  std::optional<bool> truthy(const char* key) const {
    return read(key,
                [this](int value) { return std::optional<bool>(lua_toboolean(state_, value)); });
  }

  // When the key holds a table, what `parse` makes of it.
  template <class Parse>
  auto table(const char* key, Parse&& parse) const {
    using Result = std::optional<std::invoke_result_t<Parse&, const Table&>>;
    return read(key, [&](int value) -> Result {
      if (lua_type(state_, value) != LUA_TTABLE) return std::nullopt;
      return parse(inner(value, key));
    });
  }

 private:
  void note_non_finite(const char* key, int value) const {
    if (notes_ == nullptr) return;
    const auto number = to_float(state_, value);
    if (number && !std::isfinite(*number)) notes_->push_back({path_ + key, *number});
  }

  lua_State* state_;
  int index_;
  std::vector<NonFiniteNumber>* notes_;
  std::string path_;
};

// The entries of a table, copied in traversal order (`next`, no metamethods) into a sequence
// key, value, key, value... kept on the stack while this object lives. Reading entries from the
// copy means Lua code run by later reads (metamethods) cannot disturb a traversal.
class Entries {
 public:
  Entries(lua_State* state, int index) : state_(state), guard_(state) {
    if (!lua_checkstack(state, 1)) return;
    lua_pushvalue(state, index);
    valid_ = protected_call(state, 1, 1, [](lua_State* inner) {
      lua_newtable(inner);
      lua_Integer slot = 0;
      lua_pushnil(inner);
      while (lua_next(inner, 1) != 0) {
        lua_pushvalue(inner, -2);
        lua_rawseti(inner, 2, ++slot);  // the key
        lua_rawseti(inner, 2, ++slot);  // the value
      }
      return 1;
    });
    if (!valid_) return;
    list_ = lua_gettop(state);
    count_ = static_cast<lua_Integer>(lua_rawlen(state, list_) / 2);
  }

  // Calls visit(key index, value index) for each entry in order while it returns true. Returns
  // whether the copy exists and every call returned true.
  template <class Visit>
  bool all(Visit&& visit) const {
    if (!valid_) return false;
    for (lua_Integer i = 1; i <= count_; ++i) {
      const StackGuard guard(state_);
      if (!lua_checkstack(state_, 2)) return false;
      lua_rawgeti(state_, list_, 2 * i - 1);
      lua_rawgeti(state_, list_, 2 * i);
      if (!visit(lua_gettop(state_) - 1, lua_gettop(state_))) return false;
    }
    return true;
  }

 private:
  lua_State* state_;
  StackGuard guard_;
  bool valid_ = false;
  int list_ = 0;
  lua_Integer count_ = 0;
};

// One item per entry, made by make(key index, value index), which returns an optional item.
// Nothing when any entry fails accept(key index, value index) or make, or the walk fails. All
// entries are checked before any is made.
template <class Accept, class Make>
auto read_entries(lua_State* state, int index, Accept&& accept, Make&& make)
    -> std::optional<std::vector<typename std::invoke_result_t<Make&, int, int>::value_type>> {
  using Item = typename std::invoke_result_t<Make&, int, int>::value_type;
  const Entries entries(state, index);
  if (!entries.all(accept)) return std::nullopt;
  std::vector<Item> items;
  const bool made = entries.all([&](int key, int value) {
    auto item = make(key, value);
    if (!item) return false;
    items.push_back(std::move(*item));
    return true;
  });
  if (!made) return std::nullopt;
  return items;
}

// Entries keyed by integers whose values are tables: gradient stops and icon lists.
template <class Make>
auto read_table_list(const Table& list, Make&& make) {
  lua_State* state = list.state();
  auto items = read_entries(
      state, list.index(),
      [state](int key, int value) {
        return to_integer(state, key).has_value() && lua_type(state, value) == LUA_TTABLE;
      },
      [&](int, int value) { return std::optional(make(list.inner(value, ""))); });
  return items.value_or(typename decltype(items)::value_type{});
}

template <class T, class U>
void assign(T& field, std::optional<U> value) {
  if (value) field = std::move(*value);
}

bool is_word(const std::optional<std::string>& text, std::string_view word) {
  return text && ascii_lower(*text) == word;
}

// Margin and padding: four sides, each 0.0 when unusable.
template <class Sides>
Sides read_sides(const Table& table) {
  Sides sides;
  assign(sides.top, table.number("top"));
  assign(sides.right, table.number("right"));
  assign(sides.bottom, table.number("bottom"));
  assign(sides.left, table.number("left"));
  return sides;
}

std::vector<std::string> read_string_array(const Table& table) {
  lua_State* state = table.state();
  return read_entries(
             state, table.index(),
             [state](int key, int value) {
               return to_integer(state, key).has_value() && is_text(state, value);
             },
             [state](int, int value) { return to_text(state, value); })
      .value_or(std::vector<std::string>{});
}

GradientConfig read_gradient(const Table& table) {
  GradientConfig gradient;
  gradient.type =
      is_word(table.text("type"), "radial") ? GradientType::Radial : GradientType::Linear;
  const auto direction = table.text("direction");
  gradient.direction = is_word(direction, "vertical")   ? GradientDirection::Vertical
                       : is_word(direction, "diagonal") ? GradientDirection::Diagonal
                                                        : GradientDirection::Horizontal;
  assign(gradient.stops, table.table("stops", [](const Table& stops) {
    auto list = read_table_list(stops, [](const Table& entry) {
      GradientStopConfig stop;
      assign(stop.position, entry.number("position"));
      assign(stop.color, entry.text("color"));
      return stop;
    });
    // Stable, and NaN compares equal to everything: equal positions keep their order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    return list;
  }));
  gradient.center = table.table("center", [](const Table& center) {
    const double x = center.number("x").value_or(0.5);
    const double y = center.number("y").value_or(0.5);
    return std::pair{x, y};
  });
  gradient.radius = table.number("radius");
  return gradient;
}

ShadowConfig read_shadow(const Table& table) {
  ShadowConfig shadow;
  shadow.offset = table
                      .table("offset",
                             [](const Table& offset) {
                               ShadowOffset value{0.0, 2.0};
                               assign(value.x, offset.number("x"));
                               assign(value.y, offset.number("y"));
                               return value;
                             })
                      .value_or(ShadowOffset{});
  assign(shadow.enabled, table.truthy("enabled"));
  assign(shadow.color, table.text("color"));
  assign(shadow.blur, table.number("blur"));
  return shadow;
}

AnimationConfig read_animations(const Table& table) {
  AnimationConfig animations;
  assign(animations.enabled, table.truthy("enabled"));
  assign(animations.duration, table.whole<std::uint32_t>("duration"));
  assign(animations.easing, table.text("easing"));
  return animations;
}

SeparatorConfig read_separator(const Table& table) {
  SeparatorConfig separator;
  assign(separator.padding, table.table("padding", read_sides<Padding>));
  assign(separator.text, table.text("text"));
  assign(separator.foreground, table.text("foreground"));
  return separator;
}

BorderConfig read_border(const Table& table) {
  BorderConfig border;
  assign(border.width, table.number("width"));
  assign(border.color, table.text("color"));
  assign(border.radius, table.number("radius"));
  return border;
}

// The value of `background`: a text is a colour, a table a gradient, anything else the default
// colour.
std::optional<BackgroundConfig> read_background(const Table& bar) {
  lua_State* state = bar.state();
  return bar.read("background", [&](int value) -> std::optional<BackgroundConfig> {
    switch (lua_type(state, value)) {
      case LUA_TSTRING:
        if (auto text = to_text(state, value)) return BackgroundConfig(std::move(*text));
        break;
      case LUA_TTABLE:
        return BackgroundConfig(read_gradient(bar.inner(value, "background")));
    }
    return BackgroundConfig(std::string("#1a1a1a"));
  });
}

// ---- Modules ----

WorkspaceStateStyle read_workspace_style(const Table& table) {
  WorkspaceStateStyle style;
  style.underline = table.table("underline", [](const Table& underline) {
    UnderlineConfig value{2.0, ""};
    assign(value.width, underline.number("width"));
    assign(value.color, underline.text("color"));
    return value;
  });
  style.background = table.text("background").value_or("transparent");
  style.foreground = table.text("foreground").value_or("#ffffff");
  return style;
}

void read_workspaces(const Table& table, WorkspacesConfig& config) {
  assign(config.show_empty, table.truthy("show_empty"));
  assign(config.show_urgent, table.truthy("show_urgent"));
  assign(config.pin_workspaces, table.truthy("pin_workspaces"));
  assign(config.focused, table.table("focused", read_workspace_style));
  assign(config.unfocused, table.table("unfocused", read_workspace_style));
  assign(config.urgent, table.table("urgent", read_workspace_style));
}

void read_window_title(const Table& table, WindowTitleConfig& config) {
  assign(config.max_length, table.whole<std::size_t>("max_length"));
  assign(config.ellipsis, table.text("ellipsis"));
  assign(config.empty_text, table.text("empty_text"));
  assign(config.show_icon, table.truthy("show_icon"));
  assign(config.icon_spacing, table.number("icon_spacing"));
}

void read_cpu(const Table& table, CpuConfig& config) {
  assign(config.format, table.text("format"));
  assign(config.interval, table.whole<std::uint32_t>("interval"));
  assign(config.warning_threshold, table.whole<std::uint32_t>("warning_threshold"));
  assign(config.critical_threshold, table.whole<std::uint32_t>("critical_threshold"));
  assign(config.warning_foreground, table.text("warning_foreground"));
  assign(config.critical_foreground, table.text("critical_foreground"));
}

void read_memory(const Table& table, MemoryConfig& config) {
  assign(config.format, table.text("format"));
  assign(config.format_alt, table.text("format_alt"));
  assign(config.interval, table.whole<std::uint32_t>("interval"));
  assign(config.warning_threshold, table.whole<std::uint32_t>("warning_threshold"));
  assign(config.critical_threshold, table.whole<std::uint32_t>("critical_threshold"));
}

// Battery and volume icons: `threshold` (100 when unusable) and `icon`, sorted by threshold.
template <class Icon>
std::vector<Icon> read_icons(const Table& table) {
  auto icons = read_table_list(table, [](const Table& entry) {
    Icon icon;
    icon.threshold = entry.whole<std::uint32_t>("threshold").value_or(100);
    icon.icon = entry.text("icon").value_or("");
    return icon;
  });
  std::stable_sort(icons.begin(), icons.end(),
                   [](const Icon& a, const Icon& b) { return a.threshold < b.threshold; });
  return icons;
}

void read_battery(const Table& table, BatteryConfig& config) {
  assign(config.device, table.text("device"));
  assign(config.format_charging, table.text("format_charging"));
  assign(config.format_discharging, table.text("format_discharging"));
  assign(config.format_full, table.text("format_full"));
  assign(config.low_threshold, table.whole<std::uint32_t>("low_threshold"));
  assign(config.low_animation, table.text("low_animation"));
  assign(config.low_foreground, table.text("low_foreground"));
  assign(config.icons, table.table("icons", read_icons<BatteryIcon>));
}

void read_network(const Table& table, NetworkConfig& config) {
  assign(config.interface, table.text("interface"));
  assign(config.format_connected, table.text("format_connected"));
  assign(config.format_disconnected, table.text("format_disconnected"));
  assign(config.format_ethernet, table.text("format_ethernet"));
  assign(config.show_speed, table.truthy("show_speed"));
  assign(config.speed_format, table.text("speed_format"));
}

void read_pulseaudio(const Table& table, PulseaudioConfig& config) {
  assign(config.format, table.text("format"));
  assign(config.format_muted, table.text("format_muted"));
  assign(config.scroll_step, table.whole<std::uint32_t>("scroll_step"));
  assign(config.on_click, table.text("on_click"));
  assign(config.on_click_middle, table.text("on_click_middle"));
  assign(config.on_click_right, table.text("on_click_right"));
  assign(config.icons, table.table("icons", read_icons<VolumeIcon>));
}

void read_datetime(const Table& table, DatetimeConfig& config) {
  assign(config.format, table.text("format"));
  assign(config.format_alt, table.text("format_alt"));
  assign(config.interval, table.whole<std::uint32_t>("interval"));
  assign(config.tooltip, table.truthy("tooltip"));
}

void read_filesystem(const Table& table, FilesystemConfig& config) {
  assign(config.mountpoint, table.text("mountpoint"));
  assign(config.format, table.text("format"));
  assign(config.warning_threshold, table.whole<std::uint32_t>("warning_threshold"));
  assign(config.critical_threshold, table.whole<std::uint32_t>("critical_threshold"));
  assign(config.interval, table.whole<std::uint32_t>("interval"));
}

void read_tray(const Table& table, TrayConfig& config) {
  assign(config.padding, table.table("padding", read_sides<Padding>));
  assign(config.icon_size, table.whole<std::uint32_t>("icon_size"));
  assign(config.spacing, table.number("spacing"));
}

ScriptConfig read_script(const Table& table) {
  ScriptConfig script;
  assign(script.exec, table.text("exec"));
  assign(script.interval, table.whole<std::uint32_t>("interval"));
  assign(script.tail, table.truthy("tail"));
  assign(script.format, table.text("format"));
  assign(script.click_left, table.text("click_left"));
  assign(script.click_middle, table.text("click_middle"));
  assign(script.click_right, table.text("click_right"));
  assign(script.scroll_up, table.text("scroll_up"));
  assign(script.scroll_down, table.text("scroll_down"));
  script.font_size = table.number("font_size");
  return script;
}

// Script tables keyed by name (numbers count as their text). A later entry whose key gives the
// same text replaces an earlier one.
std::map<std::string, ScriptConfig> read_scripts(const Table& table) {
  lua_State* state = table.state();
  const auto entries = read_entries(
      state, table.index(),
      [state](int key, int value) {
        return is_text(state, key) && lua_type(state, value) == LUA_TTABLE;
      },
      [&](int key, int value) -> std::optional<std::pair<std::string, ScriptConfig>> {
        auto name = to_text(state, key);
        if (!name) return std::nullopt;
        ScriptConfig script = read_script(table.inner(value, *name));
        return std::pair{std::move(*name), std::move(script)};
      });
  std::map<std::string, ScriptConfig> scripts;
  if (!entries) return scripts;
  for (const auto& [name, script] : *entries) scripts.insert_or_assign(name, script);
  return scripts;
}

// Reads `key` into `config` when it holds a table.
template <class Record>
void read_section(const Table& modules, const char* key, void (*read)(const Table&, Record&),
                  Record& config) {
  modules.table(key, [&](const Table& section) {
    read(section, config);
    return true;
  });
}

ModulesConfig read_modules(const Table& table) {
  ModulesConfig modules;
  read_section(table, "workspaces", read_workspaces, modules.workspaces);
  read_section(table, "window_title", read_window_title, modules.window_title);
  read_section(table, "cpu", read_cpu, modules.cpu);
  read_section(table, "memory", read_memory, modules.memory);
  read_section(table, "battery", read_battery, modules.battery);
  read_section(table, "network", read_network, modules.network);
  read_section(table, "pulseaudio", read_pulseaudio, modules.pulseaudio);
  read_section(table, "datetime", read_datetime, modules.datetime);
  read_section(table, "filesystem", read_filesystem, modules.filesystem);
  read_section(table, "tray", read_tray, modules.tray);
  assign(modules.script, table.table("script", read_scripts));
  return modules;
}

BarConfig read_bar(const Table& table) {
  BarConfig config;
  assign(config.height, table.whole<std::uint16_t>("height"));
  if (const auto position = table.text("position")) {
    config.position = is_word(position, "bottom") ? Position::Bottom : Position::Top;
  }
  assign(config.margin, table.table("margin", read_sides<Margin>));
  assign(config.padding, table.table("padding", read_sides<Padding>));
  assign(config.background, read_background(table));
  assign(config.foreground, table.text("foreground"));
  assign(config.fonts, table.table("fonts", read_string_array));
  assign(config.border, table.table("border", read_border));
  assign(config.shadow, table.table("shadow", read_shadow));
  assign(config.modules_left, table.table("modules_left", read_string_array));
  assign(config.modules_center, table.table("modules_center", read_string_array));
  assign(config.modules_right, table.table("modules_right", read_string_array));
  assign(config.animations, table.table("animations", read_animations));
  assign(config.separator, table.table("separator", read_separator));
  assign(config.modules, table.table("modules", read_modules));
  // `opacity` is not read: a configuration from the script always has the opacity 1.0.
  spdlog::debug("Parsed bar config: height={}, position={}", config.height,
                debug_name(config.position));
  return config;
}

}  // namespace

std::optional<BarConfig> read_vyx_bar(lua_State* state, std::vector<NonFiniteNumber>* non_finite) {
  const StackGuard guard(state);
  std::string error;
  // The script may have replaced the global: whatever table it holds now is used.
  const bool have_vyx = protected_call(
      state, 0, 1,
      [](lua_State* inner) {
        if (lua_getglobal(inner, "vyx") != LUA_TTABLE) {
          return luaL_error(inner, "error converting Lua %s to table", luaL_typename(inner, -1));
        }
        return 1;
      },
      &error);
  if (!have_vyx) throw lua_err(error);
  if (!push_field(state, lua_gettop(state), "bar", &error)) throw lua_err(error);
  switch (lua_type(state, -1)) {
    case LUA_TNIL:
      spdlog::debug("No vyx.bar table found in config");
      return std::nullopt;
    case LUA_TTABLE:
      return parse_bar_config(state, -1, non_finite);
    default:
      spdlog::warn("vyx.bar is not a table");
      return std::nullopt;
  }
}

BarConfig parse_bar_config(lua_State* state, int index, std::vector<NonFiniteNumber>* non_finite) {
  return read_bar(Table(state, index, non_finite));
}

Padding parse_padding(lua_State* state, int index) {
  return read_sides<Padding>(Table(state, index));
}

std::vector<std::string> parse_string_array(lua_State* state, int index) {
  return read_string_array(Table(state, index));
}

ModulesConfig parse_modules_config(lua_State* state, int index) {
  return read_modules(Table(state, index));
}

WorkspaceStateStyle parse_workspace_style(lua_State* state, int index) {
  return read_workspace_style(Table(state, index));
}

}  // namespace vindle::config
