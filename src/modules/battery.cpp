/*
 * Picks one battery directory at construction, then shows its charge from two files in it. Each
 * update re-reads the capacity and status files into capacity_ and status_, and the block in
 * output_ is rebuilt only if either value moved. Pattern, icon and colour are derived from those
 * two fields alone, so a rebuild reads no file. Without a battery path_ stays empty, both reads
 * yield nothing and the output stays the empty one built at the start.
 */
#include "modules/battery.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "modules/gauge_style.hpp"
#include "util/debug_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vindle::modules {
namespace {

namespace fs = std::filesystem;

// Whether the file name, lower-cased, contains "battery". ASCII lower-casing of the raw bytes
// is exact here: every letter of "battery" is ASCII, no other character lower-cases to one of
// them, and the replacement of invalid UTF-8 never swallows an ASCII byte.
bool named_battery(const fs::path& entry) {
  std::string name = entry.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return name.find("battery") != std::string::npos;
}

// The trim is needed because sysfs ends its values with a newline. The error_code form of exists()
// does not throw, so an entry that cannot be examined counts as having no capacity.
bool is_battery(const fs::path& entry) {
  ProcFile type(entry / "type");
  const auto text = type.read();
  if (!text || trim(*text) != "Battery") return false;
  std::error_code error;
  return fs::exists(entry / "capacity", error);
}

// A root that cannot be opened means no battery rather than an exception.
std::optional<fs::path> auto_detect(const fs::path& root) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return std::nullopt;
  std::vector<fs::path> kept;
  // A listing that breaks off keeps what was read before the failure.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (is_battery(entries->path())) kept.push_back(entries->path());
  }
  // Moves the names with "battery" to the front and keeps the listing order inside both groups.
  // Listed as BAT0, then my_battery, the second wins; with no such name the first listed entry
  // stays in front.
  std::stable_partition(kept.begin(), kept.end(), named_battery);
  if (kept.empty()) return std::nullopt;
  spdlog::info("Battery: auto-detected {}", capped(utf8::decode_lossy(kept.front().string())));
  return kept.front();
}

}  // namespace

BatteryStatus parse_battery_status(std::string_view text) {
  if (text == "Charging") return BatteryStatus::Charging;
  if (text == "Discharging") return BatteryStatus::Discharging;
  if (text == "Full") return BatteryStatus::Full;
  if (text == "Not charging") return BatteryStatus::NotCharging;
  return BatteryStatus::Unknown;
}

std::string_view battery_icon(const std::vector<config::BatteryIcon>& icons,
                              std::uint32_t capacity) {
  const config::BatteryIcon* at_or_above = nullptr;  // smallest threshold >= capacity, first
  const config::BatteryIcon* largest = nullptr;      // largest threshold, last
  for (const auto& entry : icons) {
    // The strict < keeps the first of equal thresholds, while the >= below keeps the last. With
    // thresholds 20, 50 and 100, a capacity of 35 takes the icon of 50, and 120 falls back to that
    // of 100.
    if (entry.threshold >= capacity && (!at_or_above || entry.threshold < at_or_above->threshold)) {
      at_or_above = &entry;
    }
    if (!largest || entry.threshold >= largest->threshold) largest = &entry;
  }
  if (at_or_above) return at_or_above->icon;
  return largest ? std::string_view(largest->icon) : std::string_view();
}

std::optional<fs::path> find_battery(const std::string& device, const fs::path& root) {
  if (device == "auto") return auto_detect(root);
  fs::path path = root / device;
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  return path;
}

BatteryModule::BatteryModule(const config::BatteryConfig& config, const fs::path& power_supply_root)
    : format_charging_(config.format_charging),
      format_discharging_(config.format_discharging),
      format_full_(config.format_full),
      icons_(config.icons),
      low_threshold_(config.low_threshold),
      low_foreground_(config.low_foreground),
      path_(find_battery(config.device, power_supply_root)) {
  if (path_) {
    capacity_file_.emplace(*path_ / "capacity");
    status_file_.emplace(*path_ / "status");
  }
  // Must come last, as it reads path_ and the settings. Until the first update it shows a capacity
  // of 0 with the discharging pattern.
  output_ = build_output();
}

std::optional<std::string_view> BatteryModule::read_trimmed(std::optional<ProcFile>& file) {
  if (!file) return std::nullopt;
  const auto text = file->read();
  if (!text) return std::nullopt;
  return trim(*text);
}

bool BatteryModule::update() {
  const std::uint32_t capacity = capacity_;
  const BatteryStatus status = status_;
  // An unreadable file keeps the previous value, whereas a readable one without a valid number
  // sets the capacity to 0.
  if (const auto text = read_trimmed(capacity_file_)) capacity_ = parse_u32(*text).value_or(0);
  if (const auto text = read_trimmed(status_file_)) status_ = parse_battery_status(*text);
  if (capacity_ != capacity || status_ != status) output_ = build_output();
  return true;
}

ModuleOutput BatteryModule::build_output() const {
  if (!path_) return {};
  // NotCharging and Unknown share the discharging pattern.
  std::string text = status_ == BatteryStatus::Charging ? format_charging_
                     : status_ == BatteryStatus::Full   ? format_full_
                                                        : format_discharging_;
  replace_all(text, "{percent}", pad3(capacity_));
  replace_all(text, "{icon}", battery_icon(icons_, capacity_));
  render::Color foreground;
  // Charging overrides the low warning. Otherwise the threshold itself counts as low: with 20
  // configured, 21 is still yellow and 20 takes the low colour.
  if (status_ == BatteryStatus::Charging) {
    foreground = render::Color::from_hex("#98c379");
  } else if (capacity_ > low_threshold_) {
    foreground = render::Color::from_hex("#e5c07b");
  } else {
    foreground = render::Color::from_hex_or(low_foreground_, kFallbackRed);
  }
  return gauge_output(std::move(text), foreground);
}

}  // namespace vindle::modules
