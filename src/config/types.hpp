#pragma once

// The configuration record of the bar and of every module, with the built-in defaults.
//
// A record's default member initializers are its built-in default: `BarConfig{}` is the whole
// default configuration, `CpuConfig{}` the CPU module's. For records that have no default of
// their own (Padding, ScriptConfig, WorkspaceStateStyle, ...) the initializers are the values a
// reader gives to keys missing from a table that the file gives in part.
//
// Colours, formats, host names and commands are kept as the text written in the file; they are
// parsed or checked only where they are used. Fields are declared in the order the TOML array
// form of a record follows.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vindle::config {

// The screen edge the user names. Bars are always placed at the top; the value is only logged.
enum class Position { Top, Bottom };

// "Top" or "Bottom", as log lines write the position.
std::string_view debug_name(Position position);

struct Margin {
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  double left = 0.0;
  bool operator==(const Margin&) const = default;
};

struct Padding {
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  double left = 0.0;
  bool operator==(const Padding&) const = default;
};

// Written "gradient" (linear, along the direction) and "radial" in configuration files.
enum class GradientType { Linear, Radial };

// Written "horizontal", "vertical" and "diagonal".
enum class GradientDirection { Horizontal, Vertical, Diagonal };

struct GradientStopConfig {
  double position = 0.0;  // 0.0 at the gradient's start, 1.0 at its end
  std::string color;
  bool operator==(const GradientStopConfig&) const = default;
};

struct GradientConfig {
  GradientType type = GradientType::Linear;
  GradientDirection direction = GradientDirection::Horizontal;
  std::vector<GradientStopConfig> stops;
  // Fractions of the filled rectangle's width and height; absent means decided where drawn.
  std::optional<std::pair<double, double>> center;
  // Fraction of the rectangle's smaller side.
  std::optional<double> radius;
  bool operator==(const GradientConfig&) const = default;
};

// A colour text (solid) or a gradient table.
using BackgroundConfig = std::variant<std::string, GradientConfig>;

struct BorderConfig {
  double width = 0.0;
  std::string color;
  double radius = 0.0;
  bool operator==(const BorderConfig&) const = default;
};

struct ShadowOffset {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const ShadowOffset&) const = default;
};

// "#00000080": the colour of a shadow whose table gives none.
std::string default_shadow_color();

struct ShadowConfig {
  bool enabled = true;
  std::string color = default_shadow_color();
  double blur = 8.0;
  ShadowOffset offset;
  bool operator==(const ShadowConfig&) const = default;
};

struct AnimationConfig {
  bool enabled = true;
  std::uint32_t duration = 150;
  std::string easing = "ease-out-cubic";
  bool operator==(const AnimationConfig&) const = default;
};

struct SeparatorConfig {
  std::string text = "\u2502";  // box drawings light vertical
  std::string foreground = "#555555";
  Padding padding{0.0, 8.0, 0.0, 8.0};
  bool operator==(const SeparatorConfig&) const = default;
};

// ---- Module records ----

struct UnderlineConfig {
  double width = 0.0;
  std::string color;
  bool operator==(const UnderlineConfig&) const = default;
};

struct TransitionConfig {
  std::string property;
  std::uint32_t duration = 0;
  std::string easing;
  bool operator==(const TransitionConfig&) const = default;
};

// A style table given in the file replaces the default style whole: missing colours are empty.
struct WorkspaceStateStyle {
  std::string background;  // "transparent" means no background
  std::string foreground;
  std::optional<UnderlineConfig> underline;
  bool operator==(const WorkspaceStateStyle&) const = default;
};

struct WorkspacesConfig {
  bool show_empty = false;
  bool show_urgent = true;
  bool pin_workspaces = false;
  WorkspaceStateStyle focused{"transparent", "#ffffff", UnderlineConfig{2.0, "#33ccff"}};
  WorkspaceStateStyle unfocused{"transparent", "#666666", std::nullopt};
  WorkspaceStateStyle urgent{"#ff5555", "#ffffff", std::nullopt};
  std::optional<TransitionConfig> transition;
  std::optional<double> font_size;  // absent: the text renderer's own size
  bool operator==(const WorkspacesConfig&) const = default;
};

struct WindowTitleConfig {
  std::uint64_t max_length = 50;  // characters
  std::string ellipsis = "\u2026";
  std::string empty_text = "Desktop";
  bool show_icon = true;
  double icon_spacing = 8.0;
  bool operator==(const WindowTitleConfig&) const = default;
};

struct GraphConfig {
  bool enabled = false;
  std::uint32_t width = 0;
  std::string style;
  std::string color;
  bool operator==(const GraphConfig&) const = default;
};

struct CpuConfig {
  std::string format = " {usage}%";
  std::uint32_t interval = 2;
  std::uint32_t warning_threshold = 70;
  std::uint32_t critical_threshold = 90;
  std::string warning_foreground = "#ffaa00";
  std::string critical_foreground = "#ff5555";
  std::optional<GraphConfig> graph;
  bool operator==(const CpuConfig&) const = default;
};

struct MemoryConfig {
  std::string format = " {percent}%";
  std::string format_alt = " {used}/{total}";
  std::uint32_t interval = 5;
  std::uint32_t warning_threshold = 80;
  std::uint32_t critical_threshold = 95;
  std::string warning_foreground = "#ffaa00";
  std::string critical_foreground = "#ff5555";
  bool operator==(const MemoryConfig&) const = default;
};

struct BatteryIcon {
  std::uint32_t threshold = 0;
  std::string icon;
  bool operator==(const BatteryIcon&) const = default;
};

struct BatteryConfig {
  std::string device = "auto";
  std::string format_charging = " {percent}%";
  std::string format_discharging = "{icon} {percent}%";
  std::string format_full = " Full";
  std::vector<BatteryIcon> icons = {{10, ""}, {25, ""}, {50, ""}, {75, ""}, {100, ""}};
  std::uint32_t low_threshold = 15;
  std::string low_animation = "blink";
  std::string low_foreground = "#ff5555";
  bool operator==(const BatteryConfig&) const = default;
};

struct NetworkConfig {
  std::string interface = "auto";
  std::string format_connected = " {essid}";
  std::string format_disconnected = " Offline";
  std::string format_ethernet = " {ip}";
  bool show_speed = false;
  std::string speed_format = "\u2193{down} \u2191{up}";
  bool operator==(const NetworkConfig&) const = default;
};

struct VolumeIcon {
  std::uint32_t threshold = 0;
  std::string icon;
  bool operator==(const VolumeIcon&) const = default;
};

struct PulseaudioConfig {
  std::string format = "{icon} {volume}%";
  std::string format_muted = " Muted";
  std::vector<VolumeIcon> icons = {{0, ""}, {33, ""}, {66, ""}};
  std::uint32_t scroll_step = 5;
  std::string on_click = "pavucontrol";
  std::string on_click_middle = "toggle_mute";
  std::string on_click_right = "next_sink";
  bool operator==(const PulseaudioConfig&) const = default;
};

struct DatetimeConfig {
  std::string format = " %a %b %d   %H:%M";
  std::string format_alt = " %Y-%m-%d   %H:%M:%S";
  std::uint32_t interval = 1;
  bool tooltip = true;
  bool operator==(const DatetimeConfig&) const = default;
};

struct FilesystemConfig {
  std::string mountpoint = "/";
  std::string format = " {percent_used}%";
  std::uint32_t warning_threshold = 80;
  std::uint32_t critical_threshold = 95;
  std::uint32_t interval = 30;
  bool operator==(const FilesystemConfig&) const = default;
};

struct TrayConfig {
  std::uint32_t icon_size = 18;  // pixels
  double spacing = 8.0;          // gap between neighbouring icons
  Padding padding{0.0, 4.0, 0.0, 4.0};
  bool operator==(const TrayConfig&) const = default;
};

struct QuickSettingsConfig {
  bool enabled = true;
  std::string icon = "\u2699";
  std::string icon_active = "\u2699";
  std::string foreground = "#abb2bf";
  std::string active_foreground = "#61afef";
  bool operator==(const QuickSettingsConfig&) const = default;
};

struct StatusConfig {
  // The machine reached over ssh. Built in as the local host, so an unconfigured module never
  // reaches out to some other machine.
  std::string host = "localhost";
  std::string mountpoint = "/";
  std::uint32_t interval = 10;
  double warning_threshold_load = 2.0;
  double critical_threshold_load = 4.0;
  std::uint32_t warning_threshold_mem = 80;
  std::uint32_t critical_threshold_mem = 95;
  std::uint32_t warning_threshold_disk = 80;
  std::uint32_t critical_threshold_disk = 95;
  std::string warning_foreground = "#ffaa00";
  std::string critical_foreground = "#ff5555";
  bool operator==(const StatusConfig&) const = default;
};

// One script module. `exec` is required in a file; the other initializers are the values of keys
// a script table leaves out.
struct ScriptConfig {
  std::string exec;
  std::uint32_t interval = 30;
  bool tail = false;
  std::string format;  // "{output}" stands for the command's output; empty shows the output
  std::string click_left;
  std::string click_middle;
  std::string click_right;
  std::string scroll_up;
  std::string scroll_down;
  std::optional<double> font_size;
  bool operator==(const ScriptConfig&) const = default;
};

struct ModulesConfig {
  WorkspacesConfig workspaces;
  WindowTitleConfig window_title;
  CpuConfig cpu;
  MemoryConfig memory;
  BatteryConfig battery;
  NetworkConfig network;
  PulseaudioConfig pulseaudio;
  DatetimeConfig datetime;
  FilesystemConfig filesystem;
  TrayConfig tray;
  QuickSettingsConfig quick_settings;
  StatusConfig status;
  std::map<std::string, ScriptConfig> script;  // looked up by name only
  bool operator==(const ModulesConfig&) const = default;
};

// ---- The bar ----

struct BarConfig {
  std::uint16_t height = 32;
  Position position = Position::Top;
  Margin margin;
  Padding padding{0.0, 16.0, 0.0, 8.0};
  BackgroundConfig background = std::string("#1a1a1a");
  std::string foreground = "#ffffff";
  double opacity = 1.0;
  std::vector<std::string> fonts = {"JetBrainsMono Nerd Font:size=10", "DejaVu Sans Mono:size=10",
                                    "monospace:size=10"};
  BorderConfig border;
  std::optional<ShadowConfig> shadow;
  std::vector<std::string> modules_left = {"workspaces", "window_title"};
  std::vector<std::string> modules_center;
  std::vector<std::string> modules_right = {"cpu", "memory", "battery", "datetime"};
  AnimationConfig animations;
  SeparatorConfig separator;
  ModulesConfig modules;
  bool operator==(const BarConfig&) const = default;
};

// A number the Lua reader found where a whole number belongs but could not take, NaN or an
// infinity: the key keeps its fallback in the record, and the number is reported under the key's
// full name ("height", "modules.cpu.interval", "modules.battery.icons.threshold").
struct NonFiniteNumber {
  std::string key;
  double value;
};

}  // namespace vindle::config
