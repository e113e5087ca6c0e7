#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/types.hpp"
#include "modules/battery.hpp"
#include "modules/registry.hpp"

namespace vindle::modules {
namespace {

// The registry builds the three modules by name, reading this machine's /proc and
// /sys/class/power_supply.
TEST(SystemModules, RegistryBuildsThemFromTheRealFiles) {
  config::BarConfig config;
  config.modules_left = {"cpu"};
  config.modules_center = {};
  config.modules_right = {"memory", "battery", "cpu"};
  ModuleRegistry registry = ModuleRegistry::from_config(config);
  for (const char* name : {"cpu", "memory", "battery"}) EXPECT_TRUE(registry.has_module(name));

  const bool has_battery = find_battery("auto", "/sys/class/power_supply").has_value();
  EXPECT_TRUE(registry.update_all());  // memory and battery always ask for a redraw
  std::vector<std::string> names;
  for (const auto& named : registry.outputs_for(registry.right())) {
    names.push_back(named.name);
    // A machine without a battery shows no battery block.
    const bool shown = named.name != "battery" || has_battery;
    EXPECT_EQ(named.output.blocks.size(), shown ? 1u : 0u) << named.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"memory", "battery", "cpu"}));
}

}  // namespace
}  // namespace vindle::modules
