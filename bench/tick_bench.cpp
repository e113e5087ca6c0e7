// The main loop's steady state with the default configuration: every module updated, the outputs
// collected and planned as a frame, and the frame compared with the one already drawn (the memory
// and battery modules ask for a frame on every tick, so this runs twenty times a second).

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "config/types.hpp"
#include "daemon/frame.hpp"
#include "modules/registry.hpp"

namespace {

using namespace vindle;

void BM_TickWithDefaultModules(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  auto registry = modules::ModuleRegistry::from_config(config::BarConfig{});
  auto plan_now = [&] {
    return daemon::plan_frame(registry.outputs_for(registry.left()),
                              registry.outputs_for(registry.center()),
                              registry.outputs_for(registry.right()));
  };
  registry.update_all();
  const auto drawn = plan_now();
  for (auto _ : state) {
    const bool changed = registry.update_all();
    const auto plan = plan_now();
    benchmark::DoNotOptimize(changed && daemon::same_frame(drawn, plan));
  }
}
BENCHMARK(BM_TickWithDefaultModules)->Unit(benchmark::kMicrosecond);

}  // namespace
