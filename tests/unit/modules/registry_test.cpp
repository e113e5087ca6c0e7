// The registry: which configured names become modules (one instance per name), what it logs,
// and how updates, clicks and wheel steps reach the modules.

#include "modules/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "config/types.hpp"
#include "support/fake_module.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

using Lines = std::vector<std::pair<spdlog::level::level_enum, std::string>>;

using test::FakeModule;
using Probe = test::ModuleProbe;

// The registry owns the module, but the probe is shared, so a test can still read the recorded
// calls after the module is gone. Without a probe the fake gets one of its own that nobody looks
// at.
std::unique_ptr<Module> fake(std::string name, std::shared_ptr<Probe> probe = nullptr) {
  return std::make_unique<FakeModule>(std::move(name),
                                      probe ? std::move(probe) : std::make_shared<Probe>());
}

// Factories like the real table's, counting what they build: built-ins "cpu", "datetime" and the
// silent "network" and "pulseaudio"; scripts named "script:<name>".
struct CountingFactories {
  std::map<std::string, int> built;  // by the name of the built module
  ModuleFactories factories;

  // The stored functions keep a pointer to this object, so it must stay where it is and outlive
  // any registry build that uses them.
  CountingFactories() {
    for (std::string name : {"cpu", "datetime"}) {
      factories.builtins[name] = [this, name](const config::ModulesConfig&) {
        ++built[name];
        return fake(name);
      };
    }
    for (std::string name : {"network", "pulseaudio"}) {
      // Returning null means that the name is known but yields no module. This differs from a name
      // missing from the table, which gets a warning.
      factories.builtins[name] = [](const config::ModulesConfig&) { return nullptr; };
    }
    factories.script = [this](std::string_view name, const config::ScriptConfig&) {
      // The factory is handed the script's name without the prefix and adds it again, so the list
      // entries "up" and "script:up" are both counted under "script:up".
      const std::string full = "script:" + std::string(name);
      ++built[full];
      return fake(full);
    };
  }
};

std::vector<std::string> names_of(const std::vector<NamedOutput>& outputs) {
  std::vector<std::string> names;
  for (const auto& o : outputs) names.push_back(o.name);
  return names;
}

// Keeps the level beside each message, so that a text logged at the wrong level also fails the
// comparison.
Lines lines_of(const log::Capture& capture) {
  Lines lines;
  for (const auto& r : capture.records()) lines.emplace_back(r.level, r.message);
  return lines;
}

struct BuildCase {
  const char* what;
  std::vector<std::string> left, center, right;
  std::vector<std::string> scripts;  // configured script names
  std::map<std::string, int> built;  // modules built, by their own name
  std::vector<std::string> keys;     // names the registry holds
  std::vector<std::string> absent;   // names it does not hold
  // The exact log in order; an empty list means that building must log nothing at all.
  Lines lines;
};

TEST(ModuleRegistry, BuildsOneModulePerDistinctName) {
  using spdlog::level::info;
  using spdlog::level::warn;
  // A distinct name is a distinct spelling in the lists. "cpu" in two groups builds one module,
  // while "up" and "script:up" build two from the same script. An unknown name builds nothing and
  // is warned about once per listing, so filesystem on the left and on the right gives two
  // warnings.
  const std::vector<BuildCase> cases = {
      {"listed in two groups", {"cpu"}, {}, {"cpu"}, {}, {{"cpu", 1}}, {"cpu"}, {}, {}},
      {"listed twice in one group",
       {"cpu", "datetime", "cpu"},
       {},
       {},
       {},
       {{"cpu", 1}, {"datetime", 1}},
       {"cpu", "datetime"},
       {},
       {}},
      {"skipped silently",
       {"network"},
       {"pulseaudio"},
       {},
       {},
       {},
       {},
       {"network", "pulseaudio"},
       {}},
      {"unknown, warned each time it is listed",
       {"filesystem"},
       {},
       {"filesystem"},
       {},
       {},
       {},
       {"filesystem"},
       {{warn, "Unknown module: filesystem"}, {warn, "Unknown module: filesystem"}}},
      {"prefixed script",
       {},
       {"script:weather"},
       {},
       {"weather"},
       {{"script:weather", 1}},
       {"script:weather"},
       {"weather"},
       {{info, "Loading script module: weather"}}},
      {"prefixed script not configured",
       {"script:weather"},
       {},
       {},
       {},
       {},
       {},
       {"script:weather"},
       {{warn, "Unknown module: script:weather"}}},
      {"a prefixed built-in name is a script",
       {"script:cpu"},
       {},
       {},
       {"cpu"},
       {{"script:cpu", 1}},
       {"script:cpu"},
       {"cpu"},
       {{info, "Loading script module: cpu"}}},
      {"a built-in name is never a script",
       {"cpu"},
       {},
       {},
       {"cpu"},
       {{"cpu", 1}},
       {"cpu"},
       {},
       {}},
      {"bare and prefixed script are two instances",
       {"up", "script:up"},
       {},
       {},
       {"up"},
       {{"script:up", 2}},
       {"up", "script:up"},
       {},
       {{info, "Loading script module: up"}, {info, "Loading script module: up"}}},
      {"the bare prefix names the script \"\"",
       {"script:"},
       {},
       {},
       {""},
       {{"script:", 1}},
       {"script:"},
       {},
       {{info, "Loading script module: "}}},
      {"a name shorter than the prefix",
       {"script"},
       {},
       {},
       {},
       {},
       {},
       {"script"},
       {{warn, "Unknown module: script"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config::BarConfig config;
    config.modules_left = c.left;
    config.modules_center = c.center;
    config.modules_right = c.right;
    // Indexing the map creates the script's entry, which is what makes its name known. The command
    // itself never runs, because the counting factory returns a fake.
    for (const auto& s : c.scripts) config.modules.script[s].exec = "true";
    CountingFactories counting;
    // Has to exist before the registry is built, since the lines under test are written during the
    // build.
    log::Capture capture;

    const auto registry = ModuleRegistry::from_config(config, counting.factories);

    EXPECT_EQ(counting.built, c.built);
    for (const auto& key : c.keys) EXPECT_TRUE(registry.has_module(key)) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(registry.has_module(key)) << key;
    EXPECT_EQ(lines_of(capture), c.lines);
    // The three lists come back exactly as configured, with duplicates and with names that got no
    // module.
    EXPECT_EQ(registry.left(), c.left);
    EXPECT_EQ(registry.center(), c.center);
    EXPECT_EQ(registry.right(), c.right);
  }
}

TEST(ModuleRegistry, OutputsFollowTheGivenNamesWithTheirNames) {
  config::BarConfig config;
  // Of these four names network has no module, so three outputs are left, and cpu appears twice in
  // its listed positions.
  config.modules_left = {"cpu", "network", "datetime", "cpu"};
  config.modules_center = {};
  config.modules_right = {"filesystem", "cpu"};
  CountingFactories counting;
  const auto registry = ModuleRegistry::from_config(config, counting.factories);

  const auto left = registry.outputs_for(registry.left());
  EXPECT_EQ(names_of(left), (std::vector<std::string>{"cpu", "datetime", "cpu"}));
  EXPECT_EQ(left[0].output, ModuleOutput::text("cpu", render::Color{}));
  // Both entries come from the one cpu module, so they must be equal.
  EXPECT_EQ(left[2].output, left[0].output);
  // The unknown filesystem is left out here as well, without disturbing the name after it.
  EXPECT_EQ(names_of(registry.outputs_for(registry.right())), std::vector<std::string>{"cpu"});
  EXPECT_TRUE(registry.outputs_for(registry.center()).empty());
}

TEST(ModuleRegistry, EmptyConfigurationHoldsNothing) {
  config::BarConfig config;
  config.modules_left.clear();
  config.modules_right.clear();
  auto registry = ModuleRegistry::from_config(config);
  EXPECT_FALSE(registry.update_all());
  // Both names are in the built-in table, but outputs come only from modules that were built, and
  // neither was configured.
  EXPECT_TRUE(registry.outputs_for(std::vector<std::string>{"datetime", "tray"}).empty());
}

// The modules of the real table that exist so far, and the names it leaves out.
TEST(ModuleRegistry, BuiltInTable) {
  config::BarConfig config;
  config.modules_left = {"datetime", "tray", "network", "pulseaudio", "filesystem"};
  config.modules_right.clear();
  log::Capture capture;
  auto registry = ModuleRegistry::from_config(config);

  EXPECT_TRUE(registry.has_module("datetime"));
  EXPECT_TRUE(registry.has_module("tray"));
  for (const char* name : {"network", "pulseaudio"}) EXPECT_FALSE(registry.has_module(name));
  const auto outputs = registry.outputs_for(registry.left());
  ASSERT_EQ(names_of(outputs), (std::vector<std::string>{"datetime", "tray"}));
  EXPECT_EQ(outputs[0].output.blocks.size(), 1u);  // the clock shows a block even before updating
  EXPECT_TRUE(outputs[1].output.blocks.empty());   // the tray placeholder never does
  EXPECT_TRUE(registry.update_all());              // the clock's first text
  EXPECT_FALSE(registry.has_module("filesystem"));
  // The only message of the whole test: network and pulseaudio are passed over without a word.
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Unknown module: filesystem"});
}

// With a tray, "tray" is that tray's module, made by the factory it gives; without one, a
// placeholder.
TEST(ModuleRegistry, TheTrayFactoryMakesTheTrayModule) {
  config::BarConfig config;
  config.modules_left = {"tray", "datetime"};
  config.modules_right = {"tray"};
  int made = 0;
  // The function given here replaces the placeholder for "tray" and leaves the rest of the table
  // as it is, which the datetime check below confirms.
  const auto factories = ModuleRegistry::builtin_factories([&](const config::ModulesConfig&) {
    ++made;
    return fake("live tray");
  });
  const auto registry = ModuleRegistry::from_config(config, factories);
  // The tray is listed on the left and on the right but made once, like any other name.
  EXPECT_EQ(made, 1);
  const auto outputs = registry.outputs_for(std::vector<std::string>{"tray"});
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].output, ModuleOutput::text("live tray", render::Color{}));
  EXPECT_TRUE(registry.has_module("datetime"));

  // Without one.
  const auto plain = ModuleRegistry::from_config(config, ModuleRegistry::builtin_factories());
  ASSERT_TRUE(plain.has_module("tray"));
  EXPECT_TRUE(plain.outputs_for(std::vector<std::string>{"tray"}).at(0).output.blocks.empty());
}

// The result is the OR of every module's result, and no module is skipped after a true one.
TEST(ModuleRegistry, UpdateAllUpdatesEveryModule) {
  // The row whose first result is true is the one that catches a short-circuit: an OR that stopped
  // there would leave the second and third modules with no update.
  const std::vector<std::pair<std::vector<bool>, bool>> cases = {
      {{true, false, false}, true},
      {{false, false, true}, true},
      {{false, false, false}, false},
      {{true, true, true}, true},
  };
  for (const auto& [results, expected] : cases) {
    ModuleRegistry registry;
    std::vector<std::shared_ptr<Probe>> probes;
    // Keys in map order, so the first result belongs to the first module updated.
    const std::vector<std::string> keys = {"a", "b", "c"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      probes.push_back(std::make_shared<Probe>());
      // Gives the fake the answer for its single update() call in this round.
      probes.back()->results = {results[i]};
      registry.replace_module(keys[i], fake(keys[i], probes.back()));
    }
    // With true, false, false the result is true, and the loop below still expects one update for
    // each of the three probes.
    EXPECT_EQ(registry.update_all(), expected);
    for (const auto& p : probes) EXPECT_EQ(p->updates, 1);
  }
}

// The registry records which modules can show something new since a given moment: those whose
// update asked for a redraw or that a click, wheel step or update by name reached, and every module
// that makes its output on each call.
TEST(ModuleRegistry, ReportsOnlyTheModulesThatCanHaveChanged) {
  struct Case {
    const char* what;
    std::function<void(ModuleRegistry&, Probe&)> act;  // on module "b" unless said otherwise
    std::vector<std::string> changed;
  };
  // This module doesn't keep its output, so the registry can't tell whether it is the same as
  // before. It therefore appears in each expected list, even when nothing happened.
  const std::vector<std::string> made = {"made"};
  const std::vector<std::string> b = {"b", "made"};
  const Case cases[] = {
      {"nothing", [](ModuleRegistry&, Probe&) {}, made},
      {"an update asking for nothing", [](ModuleRegistry& r, Probe&) { r.update_all(); }, made},
      {"an update asking for a redraw",
       [](ModuleRegistry& r, Probe& p) {
         p.results = {true};
         r.update_all();
       },
       b},
      {"a click", [](ModuleRegistry& r, Probe&) { r.dispatch_click("b", 1, 0, 0, 0); }, b},
      {"a wheel step", [](ModuleRegistry& r, Probe&) { r.dispatch_scroll("b", true, 0, 0, 0); }, b},
      {"an update by name", [](ModuleRegistry& r, Probe&) { r.update("b"); }, b},
      {"a forced update", [](ModuleRegistry& r, Probe&) { r.force_update("b"); }, b},
      {"another module's click",
       [](ModuleRegistry& r, Probe&) { r.dispatch_click("a", 1, 0, 0, 0); },
       {"a", "made"}},
  };
  // Each action gets a fresh registry, so that the moments recorded by one case can't count as
  // changes in the next.
  for (const auto& c : cases) {
    ModuleRegistry registry;
    auto a = std::make_shared<Probe>();
    auto kept = std::make_shared<Probe>();
    // Only modules that keep their output can be reported as unchanged; a and b are set up that
    // way, while "made" keeps the probe's default.
    a->keeps_output = kept->keeps_output = true;
    registry.replace_module("a", fake("a", a));
    registry.replace_module("b", fake("b", kept));
    registry.replace_module("made", fake("made"));
    const std::vector<std::string> names = {"a", "b", "made"};
    // Taken after the modules were added and before the action. An earlier moment would make their
    // creation count as a change.
    const auto since = std::chrono::steady_clock::now();
    c.act(registry, *kept);
    std::vector<std::string> changed;
    registry.visit_changes(names, since, [&](const std::string& name, bool unchanged, const auto&) {
      // The callback gets each name with an unchanged flag; collecting the others gives the
      // changed modules in the order of the names passed in.
      if (!unchanged) changed.push_back(name);
      return true;
    });
    EXPECT_EQ(changed, c.changed) << c.what;
    // Before any moment after their creation, every module counts as changed.
    changed.clear();
    // The smallest possible stamp lies before the creation of the modules, so a caller that has
    // seen nothing yet is told that all three are new.
    registry.visit_changes(names, ModuleRegistry::Stamp::min(),
                           [&](const std::string& name, bool unchanged, const auto&) {
                             if (!unchanged) changed.push_back(name);
                             return true;
                           });
    EXPECT_EQ(changed, names) << c.what;
  }
}

TEST(ModuleRegistry, ClicksScrollsAndUpdatesReachOnlyTheNamedModule) {
  ModuleRegistry registry;
  auto a = std::make_shared<Probe>();
  auto b = std::make_shared<Probe>();
  registry.replace_module("a", fake("a", a));
  registry.replace_module("b", fake("b", b));

  // The four arguments all differ, so passing two of them on in the wrong order would show in the
  // recorded click.
  registry.dispatch_click("b", 3, 2, 100, -5);
  registry.dispatch_scroll("b", true, 1, 7, 8);
  registry.dispatch_scroll("b", false, 0, -1, 0);
  registry.update("b");
  registry.force_update("b");
  // A name without a module must be ignored quietly by all four calls, so the counts below stay
  // those of b alone.
  registry.dispatch_click("nothing", 1, 0, 0, 0);
  registry.dispatch_scroll("nothing", true, 0, 0, 0);
  registry.update("nothing");
  registry.force_update("nothing");

  using Click = Probe::Click;
  using Scroll = Probe::Scroll;
  EXPECT_EQ(b->clicks, std::vector<Click>{Click(3, 2, 100, -5)});
  EXPECT_EQ(b->scrolls, (std::vector<Scroll>{Scroll(true, 1, 7, 8), Scroll(false, 0, -1, 0)}));
  // One from update() and one from force_update(), which is counted as an update as well as a
  // forced one.
  EXPECT_EQ(b->updates, 2);
  EXPECT_EQ(b->forced_updates, 1);
  EXPECT_TRUE(a->clicks.empty());
  EXPECT_TRUE(a->scrolls.empty());
  EXPECT_EQ(a->updates, 0);
}

TEST(ModuleRegistry, ReplaceModuleAddsOrReplaces) {
  config::BarConfig config;
  config.modules_left = {"datetime"};
  config.modules_right.clear();
  auto registry = ModuleRegistry::from_config(config);
  // Only datetime is configured, so the first replacement below adds a module and the second
  // really replaces one.
  ASSERT_FALSE(registry.has_module("tray"));

  auto first = std::make_shared<Probe>();
  registry.replace_module("tray", fake("first", first));
  EXPECT_TRUE(registry.has_module("tray"));
  registry.replace_module("tray", fake("second"));
  // Replacing destroys the old module at once. The test can still see this because it shares the
  // probe with the module it gave away.
  EXPECT_TRUE(first->destroyed);
  const auto outputs = registry.outputs_for(std::vector<std::string>{"tray"});
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].output, ModuleOutput::text("second", render::Color{}));
}

TEST(ModuleOutput, TextSetsOnlyColourAndSidePadding) {
  const render::Color red{1.0, 0.0, 0.0, 1.0};
  // Starts from the default style and changes two fields, so the comparison fails if text() sets
  // anything beyond the colour and the 8 units of padding on each side.
  render::BlockStyle expected;
  expected.foreground = red;
  expected.padding = render::Insets{8.0, 8.0, 0.0, 0.0};
  const ModuleOutput output = ModuleOutput::text("hi", red);
  EXPECT_EQ(output.blocks, (std::vector<render::Block>{render::Block{expected, "hi"}}));
}

}  // namespace
}  // namespace vindle::modules
