// The main loop's steady state with the default configuration, twenty times a second: every
// module updated, then the frame the memory and battery modules ask for on every tick found equal
// to the one in the windows.
//   BM_TickWithDefaultModules  the whole tick as the daemon runs it: update_all, the frame's style
//                              and BarSet::draw, on bars of the X server named by DISPLAY (without
//                              one, the same comparison without bars)
//   BM_IdleTickUpdateAndCompare  the same without X: update_all and the frame's comparison
//   BM_TickProcReads           of that, the two reads of /proc (one pread each): the kernel making
//                              /proc/stat and /proc/meminfo, a fixed cost of what the modules read

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "bars/bar_set.hpp"
#include "bars/frame.hpp"
#include "config/types.hpp"
#include "modules/proc_file.hpp"
#include "modules/registry.hpp"
#include "util/error.hpp"
#include "x11/connection.hpp"

namespace {

using namespace vindle;

// The idle tick's own work without X: every module updated, then the frame compared with the one
// drawn, which a changed frame replaces, as on the bars.
void update_and_compare(benchmark::State& state, modules::ModuleRegistry& registry) {
  auto drawn = bars::outputs_if_changed(registry, nullptr);
  for (auto _ : state) {
    registry.update_all();
    if (auto changed = bars::outputs_if_changed(registry, &*drawn)) drawn = std::move(changed);
    benchmark::DoNotOptimize(drawn);
  }
}

void BM_TickWithDefaultModules(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  const config::BarConfig config;
  auto registry = modules::ModuleRegistry::from_config(config);
  registry.update_all();

  std::unique_ptr<x11::Connection> connection;
  std::optional<bars::BarSet> bars;
  if (std::getenv("DISPLAY") != nullptr) {
    try {
      connection = std::make_unique<x11::Connection>();
      bars.emplace(*connection, std::vector<x11::MonitorInfo>{{"screen", 0, 0, 1920, 1080, true}},
                   config.height, 1.0, config.fonts);
      bars->map_all(*connection);
      bars->draw(*connection, registry, bars->style_for(config), nullptr);
    } catch (const Error& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  if (bars) {
    for (auto _ : state) {
      registry.update_all();
      bars->draw(*connection, registry, bars->style_for(config), nullptr);
    }
  } else {
    update_and_compare(state, registry);
  }
}
BENCHMARK(BM_TickWithDefaultModules)->Unit(benchmark::kMicrosecond);

void BM_IdleTickUpdateAndCompare(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  auto registry = modules::ModuleRegistry::from_config(config::BarConfig{});
  registry.update_all();
  update_and_compare(state, registry);
}
BENCHMARK(BM_IdleTickUpdateAndCompare)->Unit(benchmark::kMicrosecond);

void BM_TickProcReads(benchmark::State& state) {
  modules::ProcFile stat("/proc/stat");
  modules::ProcFile meminfo("/proc/meminfo");
  for (auto _ : state) {
    benchmark::DoNotOptimize(stat.read());
    benchmark::DoNotOptimize(meminfo.read());
  }
}
BENCHMARK(BM_TickProcReads)->Unit(benchmark::kMicrosecond);

}  // namespace
