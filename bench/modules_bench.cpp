// Module updates run on every 50 ms tick of the main loop: what one update and one output cost.
// The CPU and memory modules read this machine's /proc; the battery module reads a small
// power-supply tree written to a temporary directory (a real battery's sysfs files cost more:
// the driver is asked on each read).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "config/types.hpp"
#include "modules/battery.hpp"
#include "modules/cpu.hpp"
#include "modules/memory.hpp"

namespace {

using namespace vindle;

// A power-supply class directory with one battery, removed when done.
class BatteryTree {
 public:
  BatteryTree() {
    std::string pattern = "/tmp/vindle-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directory(root_ / "BAT0");
    std::ofstream(root_ / "BAT0/type") << "Battery\n";
    std::ofstream(root_ / "BAT0/capacity") << "57\n";
    std::ofstream(root_ / "BAT0/status") << "Discharging\n";
  }
  ~BatteryTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Names the battery, so building the module logs nothing.
config::BatteryConfig battery_config() {
  config::BatteryConfig config;
  config.device = "BAT0";
  return config;
}

void BM_CpuUpdate(benchmark::State& state) {
  modules::CpuModule cpu(config::CpuConfig{});
  for (auto _ : state) benchmark::DoNotOptimize(cpu.update());
}
BENCHMARK(BM_CpuUpdate);

void BM_CpuOutput(benchmark::State& state) {
  modules::CpuModule cpu(config::CpuConfig{});
  for (auto _ : state) benchmark::DoNotOptimize(cpu.output());
}
BENCHMARK(BM_CpuOutput);

void BM_MemoryUpdate(benchmark::State& state) {
  modules::MemoryModule memory(config::MemoryConfig{});
  for (auto _ : state) benchmark::DoNotOptimize(memory.update());
}
BENCHMARK(BM_MemoryUpdate);

void BM_MemoryOutput(benchmark::State& state) {
  modules::MemoryModule memory(config::MemoryConfig{});
  memory.update();
  for (auto _ : state) benchmark::DoNotOptimize(memory.output());
}
BENCHMARK(BM_MemoryOutput);

void BM_BatteryUpdate(benchmark::State& state) {
  const BatteryTree tree;
  modules::BatteryModule battery(battery_config(), tree.root());
  for (auto _ : state) benchmark::DoNotOptimize(battery.update());
}
BENCHMARK(BM_BatteryUpdate);

void BM_BatteryOutput(benchmark::State& state) {
  const BatteryTree tree;
  modules::BatteryModule battery(battery_config(), tree.root());
  battery.update();
  for (auto _ : state) benchmark::DoNotOptimize(battery.output());
}
BENCHMARK(BM_BatteryOutput);

}  // namespace
