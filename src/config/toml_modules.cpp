// The `modules` table: one record per module type, the tray, and the named script modules.

#include <fmt/format.h>

#include <sstream>

#include "config/toml_engine.hpp"
#include "util/debug_text.hpp"

namespace vindle::config::toml_detail {

namespace {

// The order of entries is part of the file format, here and in the tables below: a record written
// as an array hands its elements out in this order. Inserting or moving an entry changes what
// existing arrays mean, so a new optional field belongs at the end.
constexpr Field<UnderlineConfig> kUnderlineFields[] = {
    field<&UnderlineConfig::width>("width", kRequired),
    field<&UnderlineConfig::color>("color", kRequired),
};

// When several required keys are missing, only the first in this order is reported: a table with
// just `duration` fails with "missing field `property`".
constexpr Field<TransitionConfig> kTransitionFields[] = {
    field<&TransitionConfig::property>("property", kRequired),
    field<&TransitionConfig::duration>("duration", kRequired),
    field<&TransitionConfig::easing>("easing", kRequired),
};

// Nothing is required, so an empty table or an empty array is accepted and leaves the record at
// its defaults.
constexpr Field<WorkspaceStateStyle> kStateStyleFields[] = {
    field<&WorkspaceStateStyle::background>("background"),
    field<&WorkspaceStateStyle::foreground>("foreground"),
    field<&WorkspaceStateStyle::underline>("underline"),
};

// A key that matches no entry is skipped without a message, so the spelling here decides whether a
// setting takes effect.
constexpr Field<WorkspacesConfig> kWorkspacesFields[] = {
    field<&WorkspacesConfig::show_empty>("show_empty"),
    field<&WorkspacesConfig::show_urgent>("show_urgent"),
    field<&WorkspacesConfig::pin_workspaces>("pin_workspaces"),
    field<&WorkspacesConfig::focused>("focused"),
    field<&WorkspacesConfig::unfocused>("unfocused"),
    field<&WorkspacesConfig::urgent>("urgent"),
    field<&WorkspacesConfig::transition>("transition"),
    field<&WorkspacesConfig::font_size>("font_size"),
};

// An array can leave out fields only at its end. To set `show_icon`, which is fourth, it must also
// give the three before it.
constexpr Field<WindowTitleConfig> kWindowTitleFields[] = {
    field<&WindowTitleConfig::max_length>("max_length"),
    field<&WindowTitleConfig::ellipsis>("ellipsis"),
    field<&WindowTitleConfig::empty_text>("empty_text"),
    field<&WindowTitleConfig::show_icon>("show_icon"),
    field<&WindowTitleConfig::icon_spacing>("icon_spacing"),
};

// Even a graph with `enabled` set to false must give the other three. An array of two acceptable
// elements fails with "invalid length 2, expected struct GraphConfig with 4 elements".
constexpr Field<GraphConfig> kGraphFields[] = {
    field<&GraphConfig::enabled>("enabled", kRequired),
    field<&GraphConfig::width>("width", kRequired),
    field<&GraphConfig::style>("style", kRequired),
    field<&GraphConfig::color>("color", kRequired),
};

constexpr Field<CpuConfig> kCpuFields[] = {
    field<&CpuConfig::format>("format"),
    field<&CpuConfig::interval>("interval"),
    field<&CpuConfig::warning_threshold>("warning_threshold"),
    field<&CpuConfig::critical_threshold>("critical_threshold"),
    field<&CpuConfig::warning_foreground>("warning_foreground"),
    field<&CpuConfig::critical_foreground>("critical_foreground"),
    field<&CpuConfig::graph>("graph"),
};

// `format_alt` comes second, so from there on array positions differ from kCpuFields: the second
// element is the interval for the CPU but the alternative format here.
constexpr Field<MemoryConfig> kMemoryFields[] = {
    field<&MemoryConfig::format>("format"),
    field<&MemoryConfig::format_alt>("format_alt"),
    field<&MemoryConfig::interval>("interval"),
    field<&MemoryConfig::warning_threshold>("warning_threshold"),
    field<&MemoryConfig::critical_threshold>("critical_threshold"),
    field<&MemoryConfig::warning_foreground>("warning_foreground"),
    field<&MemoryConfig::critical_foreground>("critical_foreground"),
};

// Both parts are required, so neither a threshold without an icon nor an icon without a threshold
// is accepted.
constexpr Field<BatteryIcon> kBatteryIconFields[] = {
    field<&BatteryIcon::threshold>("threshold", kRequired),
    field<&BatteryIcon::icon>("icon", kRequired),
};

constexpr Field<BatteryConfig> kBatteryFields[] = {
    field<&BatteryConfig::device>("device"),
    field<&BatteryConfig::format_charging>("format_charging"),
    field<&BatteryConfig::format_discharging>("format_discharging"),
    field<&BatteryConfig::format_full>("format_full"),
    field<&BatteryConfig::icons>("icons"),
    field<&BatteryConfig::low_threshold>("low_threshold"),
    field<&BatteryConfig::low_animation>("low_animation"),
    field<&BatteryConfig::low_foreground>("low_foreground"),
};

constexpr Field<NetworkConfig> kNetworkFields[] = {
    field<&NetworkConfig::interface>("interface"),
    field<&NetworkConfig::format_connected>("format_connected"),
    field<&NetworkConfig::format_disconnected>("format_disconnected"),
    field<&NetworkConfig::format_ethernet>("format_ethernet"),
    field<&NetworkConfig::show_speed>("show_speed"),
    field<&NetworkConfig::speed_format>("speed_format"),
};

// The same keys as kBatteryIconFields, but tied to another record type: each Field holds a reader
// for the members of one type, so the tables cannot be shared.
constexpr Field<VolumeIcon> kVolumeIconFields[] = {
    field<&VolumeIcon::threshold>("threshold", kRequired),
    field<&VolumeIcon::icon>("icon", kRequired),
};

constexpr Field<PulseaudioConfig> kPulseaudioFields[] = {
    field<&PulseaudioConfig::format>("format"),
    field<&PulseaudioConfig::format_muted>("format_muted"),
    field<&PulseaudioConfig::icons>("icons"),
    field<&PulseaudioConfig::scroll_step>("scroll_step"),
    field<&PulseaudioConfig::on_click>("on_click"),
    field<&PulseaudioConfig::on_click_middle>("on_click_middle"),
    field<&PulseaudioConfig::on_click_right>("on_click_right"),
};

constexpr Field<DatetimeConfig> kDatetimeFields[] = {
    field<&DatetimeConfig::format>("format"),
    field<&DatetimeConfig::format_alt>("format_alt"),
    field<&DatetimeConfig::interval>("interval"),
    field<&DatetimeConfig::tooltip>("tooltip"),
};

// `interval` is last here, while it is second in kCpuFields and third in kStatusFields. This
// matters only for the array form; a table may give its keys in any order.
constexpr Field<FilesystemConfig> kFilesystemFields[] = {
    field<&FilesystemConfig::mountpoint>("mountpoint"),
    field<&FilesystemConfig::format>("format"),
    field<&FilesystemConfig::warning_threshold>("warning_threshold"),
    field<&FilesystemConfig::critical_threshold>("critical_threshold"),
    field<&FilesystemConfig::interval>("interval"),
};

// A fourth element in an array is never looked at, even if it is of a kind that no field would
// take.
constexpr Field<TrayConfig> kTrayFields[] = {
    field<&TrayConfig::icon_size>("icon_size"),
    field<&TrayConfig::spacing>("spacing"),
    field<&TrayConfig::padding>("padding"),
};

// `enabled` may be left out here, unlike in kGraphFields, and then keeps its default.
constexpr Field<QuickSettingsConfig> kQuickSettingsFields[] = {
    field<&QuickSettingsConfig::enabled>("enabled"),
    field<&QuickSettingsConfig::icon>("icon"),
    field<&QuickSettingsConfig::icon_active>("icon_active"),
    field<&QuickSettingsConfig::foreground>("foreground"),
    field<&QuickSettingsConfig::active_foreground>("active_foreground"),
};

// In an array the thresholds take places 4 to 9, as warning and critical pairs for load, memory
// and disk in turn.
constexpr Field<StatusConfig> kStatusFields[] = {
    field<&StatusConfig::host>("host"),
    field<&StatusConfig::mountpoint>("mountpoint"),
    field<&StatusConfig::interval>("interval"),
    field<&StatusConfig::warning_threshold_load>("warning_threshold_load"),
    field<&StatusConfig::critical_threshold_load>("critical_threshold_load"),
    field<&StatusConfig::warning_threshold_mem>("warning_threshold_mem"),
    field<&StatusConfig::critical_threshold_mem>("critical_threshold_mem"),
    field<&StatusConfig::warning_threshold_disk>("warning_threshold_disk"),
    field<&StatusConfig::critical_threshold_disk>("critical_threshold_disk"),
    field<&StatusConfig::warning_foreground>("warning_foreground"),
    field<&StatusConfig::critical_foreground>("critical_foreground"),
};

// `exec` is the only required key and stands first, so an array of one element is enough. An empty
// one fails with "invalid length 0, expected struct ScriptConfig with 10 elements".
constexpr Field<ScriptConfig> kScriptFields[] = {
    field<&ScriptConfig::exec>("exec", kRequired),
    field<&ScriptConfig::interval>("interval"),
    field<&ScriptConfig::tail>("tail"),
    field<&ScriptConfig::format>("format"),
    field<&ScriptConfig::click_left>("click_left"),
    field<&ScriptConfig::click_middle>("click_middle"),
    field<&ScriptConfig::click_right>("click_right"),
    field<&ScriptConfig::scroll_up>("scroll_up"),
    field<&ScriptConfig::scroll_down>("scroll_down"),
    field<&ScriptConfig::font_size>("font_size"),
};

constexpr Field<ModulesConfig> kModulesFields[] = {
    field<&ModulesConfig::workspaces>("workspaces"),
    field<&ModulesConfig::window_title>("window_title"),
    field<&ModulesConfig::cpu>("cpu"),
    field<&ModulesConfig::memory>("memory"),
    field<&ModulesConfig::battery>("battery"),
    field<&ModulesConfig::network>("network"),
    field<&ModulesConfig::pulseaudio>("pulseaudio"),
    field<&ModulesConfig::datetime>("datetime"),
    field<&ModulesConfig::filesystem>("filesystem"),
    field<&ModulesConfig::tray>("tray"),
    field<&ModulesConfig::quick_settings>("quick_settings"),
    field<&ModulesConfig::status>("status"),
    field<&ModulesConfig::script>("script"),
};

// At most one branch applies. A node of another kind would give an empty text, so the caller tests
// is_date_time first. A plain date comes out like 2024-01-31.
std::string date_time_text(const toml::node& node) {
  std::ostringstream out;
  if (const auto* date_time = node.as_date_time()) {
    out << *date_time;
  } else if (const auto* date = node.as_date()) {
    out << *date;
  } else if (const auto* time = node.as_time()) {
    out << *time;
  }
  return out.str();
}

}  // namespace

// The record type is spelled out because it cannot be deduced from a braced description. The
// result replaces `out` as a whole: keys missing from the file get the defaults, not what `out`
// held before.
void read_value(UnderlineConfig& out, const toml::node& node) {
  out = read_record<UnderlineConfig>(node, {"UnderlineConfig", kUnderlineFields});
}

// The name in the braces only appears in messages and takes no part in matching keys.
void read_value(TransitionConfig& out, const toml::node& node) {
  out = read_record<TransitionConfig>(node, {"TransitionConfig", kTransitionFields});
}

// A date-time is accepted here and yields the defaults, since no field is required. For
// TransitionConfig the same value fails on the missing `property`.
void read_value(WorkspaceStateStyle& out, const toml::node& node) {
  out = read_record<WorkspaceStateStyle>(node, {"WorkspaceStateStyle", kStateStyleFields});
}

// read_record calls read_value again for each member it fills, so nested records are read by
// recursion through these overloads.
void read_value(WorkspacesConfig& out, const toml::node& node) {
  out = read_record<WorkspacesConfig>(node, {"WorkspacesConfig", kWorkspacesFields});
}

void read_value(WindowTitleConfig& out, const toml::node& node) {
  out = read_record<WindowTitleConfig>(node, {"WindowTitleConfig", kWindowTitleFields});
}

void read_value(GraphConfig& out, const toml::node& node) {
  out = read_record<GraphConfig>(node, {"GraphConfig", kGraphFields});
}

void read_value(CpuConfig& out, const toml::node& node) {
  out = read_record<CpuConfig>(node, {"CpuConfig", kCpuFields});
}

void read_value(MemoryConfig& out, const toml::node& node) {
  out = read_record<MemoryConfig>(node, {"MemoryConfig", kMemoryFields});
}

void read_value(BatteryIcon& out, const toml::node& node) {
  out = read_record<BatteryIcon>(node, {"BatteryIcon", kBatteryIconFields});
}

void read_value(BatteryConfig& out, const toml::node& node) {
  out = read_record<BatteryConfig>(node, {"BatteryConfig", kBatteryFields});
}

// The integer 5 given here fails with "invalid type: integer `5`, expected struct NetworkConfig".
void read_value(NetworkConfig& out, const toml::node& node) {
  out = read_record<NetworkConfig>(node, {"NetworkConfig", kNetworkFields});
}

void read_value(VolumeIcon& out, const toml::node& node) {
  out = read_record<VolumeIcon>(node, {"VolumeIcon", kVolumeIconFields});
}

void read_value(PulseaudioConfig& out, const toml::node& node) {
  out = read_record<PulseaudioConfig>(node, {"PulseaudioConfig", kPulseaudioFields});
}

void read_value(DatetimeConfig& out, const toml::node& node) {
  out = read_record<DatetimeConfig>(node, {"DatetimeConfig", kDatetimeFields});
}

void read_value(FilesystemConfig& out, const toml::node& node) {
  out = read_record<FilesystemConfig>(node, {"FilesystemConfig", kFilesystemFields});
}

void read_value(TrayConfig& out, const toml::node& node) {
  out = read_record<TrayConfig>(node, {"TrayConfig", kTrayFields});
}

void read_value(QuickSettingsConfig& out, const toml::node& node) {
  out = read_record<QuickSettingsConfig>(node, {"QuickSettingsConfig", kQuickSettingsFields});
}

void read_value(StatusConfig& out, const toml::node& node) {
  out = read_record<StatusConfig>(node, {"StatusConfig", kStatusFields});
}

// Reads a single script without its name, which the map overload below takes from the key.
void read_value(ScriptConfig& out, const toml::node& node) {
  out = read_record<ScriptConfig>(node, {"ScriptConfig", kScriptFields});
}

// Script modules by name. A date-time under `script` is refused like a string holding its text,
// as if it were one entry whose value is that string.
void read_value(std::map<std::string, ScriptConfig>& out, const toml::node& node) {
  // Must precede the table test: a date-time is no table, and fail_type would then complain of a
  // map where a map is expected.
  if (is_date_time(node)) {
    fail(fmt::format("invalid type: string {}, expected struct ScriptConfig",
                     debug_quote(date_time_text(node))),
         node.source());
  }
  const auto* table = node.as_table();
  // Only a table will do here. An array, which a record would accept, has no names for the scripts
  // and is refused.
  if (!table) fail_type(node, "a map");
  std::map<std::string, ScriptConfig> scripts;
  // Document order decides which of several bad scripts is reported. The resulting map is sorted
  // by name all the same.
  for (const auto& entry : ordered_entries(*table)) {
    // A fresh record for each entry, so no setting carries over from the script before.
    ScriptConfig script;
    // Puts the script's name into the key path. An entry `weather` without `exec` fails with
    // "missing field `exec`" and a path that ends in `weather`.
    under_key(entry, [&] { read_value(script, *entry.value); });
    scripts.insert_or_assign(std::string(entry.key->str()), std::move(script));
  }
  // Reached only when every script was read, so one bad entry leaves the caller's map untouched.
  out = std::move(scripts);
}

void read_value(ModulesConfig& out, const toml::node& node) {
  out = read_record<ModulesConfig>(node, {"ModulesConfig", kModulesFields});
}

}  // namespace vindle::config::toml_detail
