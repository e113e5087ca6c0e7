#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "modules/proc_file.hpp"

namespace vindle::modules {

enum class BatteryStatus { Charging, Discharging, Full, NotCharging, Unknown };

// The power-supply "status" text, trimmed: "Charging", "Discharging", "Full", "Not charging";
// anything else is Unknown.
BatteryStatus parse_battery_status(std::string_view text);

// The icon shown for `capacity`. The list may come sorted by threshold (Lua) or in the order the
// file gives (TOML); the choice is the same for both: it is made as on the list stably sorted by
// threshold, where the first entry whose threshold is at or above `capacity` wins, else the last
// entry. Unsorted, that is the smallest threshold at or above `capacity` (first listed among
// equals), else the largest threshold (last listed among equals). Empty list: empty text.
std::string_view battery_icon(const std::vector<config::BatteryIcon>& icons,
                              std::uint32_t capacity);

// The battery's directory under the power-supply class directory `root`: for "auto" the first
// entry of type "Battery" that has a "capacity", preferring names that contain "battery" (logged);
// otherwise `root` joined with `device` (an absolute device replaces `root`), when it exists.
std::optional<std::filesystem::path> find_battery(const std::string& device,
                                                  const std::filesystem::path& root);

// Shows the battery's charge with a pattern chosen by the charging state, an icon chosen by the
// charge, and a warning colour when the charge is low. Takes no room when there is no battery.
class BatteryModule final : public Module {
 public:
  // Looks for the battery once: one added later is seen only by a new module.
  explicit BatteryModule(
      const config::BatteryConfig& config,
      const std::filesystem::path& power_supply_root = "/sys/class/power_supply");

  std::string_view name() const override { return "battery"; }
  std::uint64_t interval() const override { return 30000; }
  bool update() override;
  ModuleOutput output() const override { return output_; }
  const ModuleOutput* kept_output() const override { return &output_; }

 private:
  // The block for the capacity and status now; none without a battery.
  ModuleOutput build_output() const;
  // A file of the battery's directory, trimmed at both ends; nothing when unreadable.
  static std::optional<std::string_view> read_trimmed(std::optional<ProcFile>& file);

  // The configuration's `device` only matters for the search and `low_animation` animates
  // nothing, so neither is kept.
  std::string format_charging_;
  std::string format_discharging_;
  std::string format_full_;
  std::vector<config::BatteryIcon> icons_;
  std::uint32_t low_threshold_;
  std::string low_foreground_;
  std::optional<std::filesystem::path> path_;
  std::optional<ProcFile> capacity_file_;  // set when there is a battery
  std::optional<ProcFile> status_file_;
  std::uint32_t capacity_ = 0;
  BatteryStatus status_ = BatteryStatus::Unknown;
  ModuleOutput output_;  // rebuilt when the capacity or the status changes
};

}  // namespace vindle::modules
