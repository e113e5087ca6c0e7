// The configuration reference (docs/configuration.md) cannot drift from the readers: every Lua and
// TOML example in it is loaded from a real file through the real readers (and has no number the
// bar refuses), the complete examples are checked value by value, and its sample warning is the one
// the loader writes.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/loader.hpp"
#include "daemon/refused_values.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vindle::config {
namespace {

// One fenced block of the document, with the language after its opening fence and the title of
// the "## " section it stands in.
struct Example {
  std::string language;
  std::string section;
  std::string text;
};

std::vector<Example> fenced_blocks(const std::string& markdown) {
  std::vector<Example> blocks;
  std::istringstream lines(markdown);
  std::string line;
  std::string section;
  Example* open = nullptr;
  while (std::getline(lines, line)) {
    if (open) {
      if (line.starts_with("```")) {
        open = nullptr;
      } else {
        open->text += line + "\n";
      }
    } else if (line.starts_with("```")) {
      open = &blocks.emplace_back(Example{line.substr(3), section, ""});
    } else if (line.starts_with("## ")) {
      section = line.substr(3);
    }
  }
  EXPECT_EQ(open, nullptr) << "a fence is not closed";
  return blocks;
}

std::vector<Example> reference_blocks(const std::string& language) {
  std::ifstream file(VINDLE_SOURCE_DIR "/docs/configuration.md");
  EXPECT_TRUE(file.good()) << "docs/configuration.md is missing";
  std::ostringstream markdown;
  markdown << file.rdbuf();
  std::vector<Example> found;
  for (auto& block : fenced_blocks(markdown.str())) {
    if (block.language == language) found.push_back(std::move(block));
  }
  return found;
}

// What the Lua script configures, read as the daemon reads it.
BarConfig load_lua(const test::TempDir& dir, const std::string& script) {
  const log::Capture quiet;
  const auto config = ConfigLoader::load_from_lua(dir.write("vyx/init.lua", script));
  EXPECT_TRUE(config.has_value()) << "sets no vyx.bar table";
  return config.value_or(BarConfig{});
}

BarConfig load_toml(const test::TempDir& dir, const std::string& text) {
  const log::Capture quiet;
  const auto config = ConfigLoader::load_from_toml(dir.write("vindle/config.toml", text));
  EXPECT_TRUE(config.has_value());
  return config.value_or(BarConfig{});
}

const Example* complete_example(const std::vector<Example>& blocks) {
  for (const auto& block : blocks) {
    if (block.section == "Complete example") return &block;
  }
  ADD_FAILURE() << "no complete example";
  return nullptr;
}

TEST(ConfigurationReference, EveryExampleLoads) {
  const test::TempDir dir;
  using Load = BarConfig (*)(const test::TempDir&, const std::string&);
  for (const auto& [language, load] : {std::pair<std::string, Load>{"lua", &load_lua},
                                       std::pair<std::string, Load>{"toml", &load_toml}}) {
    const auto blocks = reference_blocks(language);
    EXPECT_GE(blocks.size(), 2u) << language;
    for (const auto& block : blocks) {
      SCOPED_TRACE(block.text);
      try {
        // And gives no number the bar refuses.
        BarConfig config = load(dir, block.text);
        for (const auto& refused : daemon::refuse_numbers(config, BarConfig{})) {
          ADD_FAILURE() << refused.key << ": " << refused.message;
        }
      } catch (const Error& e) {
        ADD_FAILURE() << e.full();
      }
    }
  }
}

// The two complete examples describe one bar; the Lua reader leaves out only what it never reads.
TEST(ConfigurationReference, CompleteExamplesGiveTheSameBar) {
  const test::TempDir dir;
  const auto lua_blocks = reference_blocks("lua");
  const auto toml_blocks = reference_blocks("toml");
  const Example* lua_example = complete_example(lua_blocks);
  const Example* toml_example = complete_example(toml_blocks);
  ASSERT_TRUE(lua_example && toml_example);
  const BarConfig from_toml = load_toml(dir, toml_example->text);

  EXPECT_EQ(from_toml.height, 28);
  EXPECT_EQ(from_toml.position, Position::Top);
  EXPECT_EQ(from_toml.padding, (Padding{0.0, 12.0, 0.0, 6.0}));
  EXPECT_EQ(from_toml.opacity, 0.95);
  const auto* gradient = std::get_if<GradientConfig>(&from_toml.background);
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->stops.size(), 2u);
  EXPECT_EQ(from_toml.modules_center, std::vector<std::string>{"datetime"});
  EXPECT_EQ(from_toml.modules_right.front(), "script:updates");
  ASSERT_TRUE(from_toml.shadow.has_value());
  EXPECT_EQ(from_toml.shadow->offset.y, 2.0);
  EXPECT_EQ(from_toml.modules.battery.icons.size(), 3u);
  EXPECT_EQ(from_toml.modules.battery.icons.back(), (BatteryIcon{100, "\u2588"}));
  EXPECT_EQ(from_toml.modules.tray.padding, (Padding{0.0, 4.0, 0.0, 4.0}));
  EXPECT_EQ(from_toml.modules.script.at("updates").interval, 600u);
  EXPECT_EQ(from_toml.modules.script.at("updates").font_size, 10.0);
  EXPECT_EQ(from_toml.modules.status.host, "backup.lan");
  EXPECT_FALSE(from_toml.modules.quick_settings.enabled);

  BarConfig from_lua = load_lua(dir, lua_example->text);
  EXPECT_EQ(from_lua.opacity, 1.0);
  EXPECT_EQ(from_lua.modules.status, StatusConfig{});
  EXPECT_EQ(from_lua.modules.quick_settings, QuickSettingsConfig{});
  from_lua.opacity = from_toml.opacity;
  from_lua.modules.status = from_toml.modules.status;
  from_lua.modules.quick_settings = from_toml.modules.quick_settings;
  EXPECT_TRUE(from_lua == from_toml);
  EXPECT_EQ(from_lua.modules.workspaces, from_toml.modules.workspaces);
  EXPECT_EQ(from_lua.modules.script, from_toml.modules.script);
}

// The sample warning of the reference is what the loader writes for the fault it describes.
TEST(ConfigurationReference, SampleWarningIsTheLoadersOwn) {
  std::string sample;
  for (const auto& block : reference_blocks("text")) {
    if (block.section == "When something is wrong") sample = block.text;
  }
  const auto second_line = sample.find('\n') + 1;
  ASSERT_NE(second_line, 0u) << "no sample warning";
  const std::string detail =
      sample.substr(second_line, sample.find('\n', second_line) - second_line);
  ASSERT_TRUE(detail.starts_with("WARN ")) << detail;
  EXPECT_TRUE(sample.starts_with("WARN Failed to load TOML config: Failed to parse "));

  const test::TempDir dir;
  dir.write("vindle/config.toml", "height = 28\n\n# the processor\n[modules.cpu]\ninterval = -1\n");
  const log::Capture capture;
  ConfigLoader(dir.path()).load();
  EXPECT_TRUE(capture.has(spdlog::level::warn, detail.substr(5)));
}

}  // namespace
}  // namespace vindle::config
