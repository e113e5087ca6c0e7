// The frame a tick asks for, compared with the one in the windows: only outputs that can have
// changed are looked at, each once; kept outputs are compared where they lie, and any difference
// gives the whole new set of outputs.

#include "bars/frame.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "modules/registry.hpp"
#include "support/fake_module.hpp"

namespace vindle::bars {
namespace {

using Probes = std::map<std::string, std::shared_ptr<test::ModuleProbe>>;

// "a" on the left, "b" in the centre, "c" and "d" on the right, "a" listed again on the right;
// "a" and "c" keep their outputs, "b" and "d" make them on each call. "gone" is listed but has no
// module.
struct Bar {
  Probes probes;
  modules::ModuleRegistry registry;

  Bar() {
    config::BarConfig config;
    config.modules_left = {"a"};
    config.modules_center = {"b", "gone"};
    config.modules_right = {"c", "d", "a"};
    modules::ModuleFactories factories;
    for (const std::string name : {"a", "b", "c", "d"}) {
      auto probe = std::make_shared<test::ModuleProbe>();
      probe->keeps_output = name == "a" || name == "c";
      probes[name] = probe;
      factories.builtins[name] = [name, probe](const config::ModulesConfig&) {
        return std::make_unique<test::FakeModule>(name, probe);
      };
    }
    registry = modules::ModuleRegistry::from_config(config, factories);
  }

  // The outputs as outputs_for gives them.
  FrameOutputs now() const {
    return {registry.outputs_for(registry.left()), registry.outputs_for(registry.center()),
            registry.outputs_for(registry.right())};
  }

  // Calls of output and kept_output, by module.
  std::map<std::string, std::pair<int, int>> calls() const {
    std::map<std::string, std::pair<int, int>> counts;
    for (const auto& [name, probe] : probes) counts[name] = {probe->outputs, probe->kept_outputs};
    return counts;
  }
};

TEST(FrameOutputs, TakesEachOutputOnceAndLooksOnlyAtWhatCanHaveChanged) {
  Bar bar;
  // The registry asks each module once whether it keeps its output.
  auto expected = bar.calls();
  auto first = outputs_if_changed(bar.registry, nullptr);
  ASSERT_TRUE(first) << "no frame drawn yet";
  // Listed twice, "a" is taken twice; the others once; kept outputs are lent, not made.
  expected["a"].second += 2;
  expected["b"].first += 1;
  expected["c"].second += 1;
  expected["d"].first += 1;
  EXPECT_EQ(bar.calls(), expected);
  EXPECT_EQ(*first, bar.now());
  EXPECT_EQ(plan_frame(*first).owners, (std::vector<std::pair<std::string, std::size_t>>{
                                           {"a", 0}, {"b", 0}, {"a", 0}, {"d", 0}, {"c", 0}}));

  // Unchanged: kept outputs that nothing changed are not looked at; the others are made again,
  // once per listing.
  const auto made_again = [&] {
    expected["b"].first += 1;
    expected["d"].first += 1;
  };
  expected = bar.calls();
  EXPECT_FALSE(outputs_if_changed(bar.registry, &*first));
  made_again();
  EXPECT_EQ(bar.calls(), expected);

  // An update that asks for a redraw has its module's kept output compared, once per listing,
  // and only on the next comparison after it.
  bar.probes.at("a")->results = {true};
  bar.probes.at("c")->results = {false};
  bar.registry.update_all();
  EXPECT_FALSE(outputs_if_changed(bar.registry, &*first));
  expected["a"].second += 2;
  made_again();
  EXPECT_EQ(bar.calls(), expected);
  EXPECT_FALSE(outputs_if_changed(bar.registry, &*first));
  made_again();
  EXPECT_EQ(bar.calls(), expected);
}

TEST(FrameOutputs, AnyDifferenceGivesTheWholeNewFrame) {
  struct Case {
    const char* what;
    std::function<void(Bar&, FrameOutputs&)> change;  // on the bar and on the frame drawn
    bool changed;
  };
  // What a module shows, changed the way modules change it: by an update asking for a redraw.
  const auto texts = [](Bar& bar, const char* name, std::vector<std::string> shown) {
    bar.probes.at(name)->texts = std::move(shown);
    bar.probes.at(name)->results = {true};
    bar.registry.update_all();
  };
  const Case cases[] = {
      {"nothing", [](Bar&, FrameOutputs&) {}, false},
      {"a kept output on the left", [&](Bar& bar, FrameOutputs&) { texts(bar, "a", {"a2"}); },
       true},
      {"a new output in the centre", [&](Bar& bar, FrameOutputs&) { texts(bar, "b", {"b2"}); },
       true},
      {"a block more at the end",
       [&](Bar& bar, FrameOutputs&) {
         texts(bar, "d", {"d", "e"});
       },
       true},
      {"no block any more", [&](Bar& bar, FrameOutputs&) { texts(bar, "c", {}); }, true},
      {"a kept output changed by a click",
       [](Bar& bar, FrameOutputs&) {
         bar.probes.at("c")->texts = std::vector<std::string>{"clicked"};
         bar.registry.dispatch_click("c", 1, 0, 0, 0);
       },
       true},
      {"a kept output changed by an update by name",
       [](Bar& bar, FrameOutputs&) {
         bar.probes.at("a")->texts = std::vector<std::string>{"asked"};
         bar.registry.update("a");
       },
       true},
      {"a new output made on each call, without any update",
       [](Bar& bar, FrameOutputs&) { bar.probes.at("d")->texts = std::vector<std::string>{"d2"}; },
       true},
      {"the same text in another style",
       [](Bar&, FrameOutputs& drawn) { drawn.right[1].output.blocks[0].style.radius = 1.0; }, true},
      {"a module more in the frame drawn",
       [](Bar&, FrameOutputs& drawn) { drawn.right.push_back(drawn.right.front()); }, true},
      {"a module less in the frame drawn", [](Bar&, FrameOutputs& drawn) { drawn.center.clear(); },
       true},
      {"the same blocks from another module",
       [](Bar&, FrameOutputs& drawn) { drawn.left[0].name = "z"; }, true},
  };
  for (const auto& c : cases) {
    Bar bar;
    auto drawn = *outputs_if_changed(bar.registry, nullptr);
    c.change(bar, drawn);
    const auto outputs = outputs_if_changed(bar.registry, &drawn);
    ASSERT_EQ(outputs.has_value(), c.changed) << c.what;
    if (outputs) {
      EXPECT_EQ(*outputs, bar.now()) << c.what;
    }
  }
}

// A kept output is trusted while its module reports nothing: a module must ask for a redraw when
// what it keeps changes.
TEST(FrameOutputs, AKeptOutputChangedSilentlyIsNotLookedAt) {
  Bar bar;
  auto drawn = *outputs_if_changed(bar.registry, nullptr);
  bar.probes.at("c")->texts = std::vector<std::string>{"silent"};
  bar.registry.update_all();  // "c" reports no change
  EXPECT_FALSE(outputs_if_changed(bar.registry, &drawn));
  bar.probes.at("c")->results = {true};
  bar.registry.update_all();
  const auto outputs = outputs_if_changed(bar.registry, &drawn);
  ASSERT_TRUE(outputs);
  EXPECT_EQ(outputs->right[0].output.blocks.at(0).text, "silent");
}

}  // namespace
}  // namespace vindle::bars
