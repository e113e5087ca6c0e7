/*
 * The module keeps its counts and records in the probe it shares with the test, and takes from
 * there what it shows and what its updates return, so the test can steer it after handing it over.
 * Both ways of getting output go through shown and agree for the same probe state.
 */
#include "support/fake_module.hpp"

#include <utility>

namespace vindle::test {

FakeModule::FakeModule(std::string name, std::shared_ptr<ModuleProbe> probe)
    : name_(std::move(name)), probe_(std::move(probe)) {}

FakeModule::~FakeModule() { probe_->destroyed = true; }

modules::ModuleOutput FakeModule::shown() const {
  if (!probe_->texts) return modules::ModuleOutput::text(name_, render::Color{});
  modules::ModuleOutput output;
  for (const auto& text : *probe_->texts) {
    output.blocks.push_back(modules::ModuleOutput::text(text, render::Color{}).blocks.front());
  }
  return output;
}

modules::ModuleOutput FakeModule::output() const {
  ++probe_->outputs;
  return shown();
}

// The next call overwrites what the returned pointer refers to, and the pointer is good only while
// the module lives.
const modules::ModuleOutput* FakeModule::kept_output() const {
  if (!probe_->keeps_output) return nullptr;
  ++probe_->kept_outputs;
  kept_ = shown();  // what the probe says now, as a module keeps it up to date
  return &kept_;
}

bool FakeModule::update() {
  ++probe_->updates;
  if (probe_->results.empty()) return false;
  const bool result = probe_->results.front();
  probe_->results.pop_front();
  return result;
}

bool FakeModule::force_update() {
  ++probe_->forced_updates;
  // Goes through update, so a forced one raises both counters and uses up the next queued result.
  return update();
}

void FakeModule::on_click(std::uint8_t button, std::size_t block, std::int16_t x, std::int16_t y) {
  probe_->clicks.emplace_back(button, block, x, y);
}

void FakeModule::on_scroll(bool up, std::size_t block, std::int16_t x, std::int16_t y) {
  probe_->scrolls.emplace_back(up, block, x, y);
}

}  // namespace vindle::test
