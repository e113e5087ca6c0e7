#pragma once

// A bar module that records what reaches it, for tests of the registry and of the road of a
// click.
//
//   auto probe = std::make_shared<test::ModuleProbe>();
//   registry.replace_module("a", std::make_unique<test::FakeModule>("a", probe));
//   ... EXPECT_EQ(probe->clicks, (std::vector<test::ModuleProbe::Click>{{1, 0, 10, 20}}));

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "modules/module.hpp"

namespace vindle::test {

// What a fake module saw; shared with the test so that it outlives the module.
struct ModuleProbe {
  using Click = std::tuple<int, std::size_t, int, int>;    // button, block, x, y
  using Scroll = std::tuple<bool, std::size_t, int, int>;  // up, block, x, y

  std::deque<bool> results;  // what the next updates return; false once used up
  int updates = 0;
  int forced_updates = 0;  // of `updates`, those asked for by name
  std::vector<Click> clicks;
  std::vector<Scroll> scrolls;
  bool destroyed = false;

  // What the module shows: one block per text; unset, one block holding its name.
  std::optional<std::vector<std::string>> texts;
  // Whether the module keeps its output and lends it through kept_output.
  bool keeps_output = false;
  int outputs = 0;       // calls of output
  int kept_outputs = 0;  // calls of kept_output that lent the kept output
};

// Shows one block holding its name (or the probe's texts); an interval of one second.
class FakeModule : public modules::Module {
 public:
  explicit FakeModule(std::string name,
                      std::shared_ptr<ModuleProbe> probe = std::make_shared<ModuleProbe>());
  ~FakeModule() override;

  std::string_view name() const override { return name_; }
  modules::ModuleOutput output() const override;
  const modules::ModuleOutput* kept_output() const override;
  std::uint64_t interval() const override { return 1000; }
  bool update() override;
  bool force_update() override;
  void on_click(std::uint8_t button, std::size_t block, std::int16_t x, std::int16_t y) override;
  void on_scroll(bool up, std::size_t block, std::int16_t x, std::int16_t y) override;

 private:
  modules::ModuleOutput shown() const;

  std::string name_;
  std::shared_ptr<ModuleProbe> probe_;
  mutable modules::ModuleOutput kept_;
};

}  // namespace vindle::test
