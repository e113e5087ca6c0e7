#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "modules/proc_file.hpp"

namespace vindle::modules {

// The cumulative counters of the aggregate "cpu" line of /proc/stat, in clock ticks. All zero
// stands for a failed reading.
struct CpuTimes {
  std::uint64_t user = 0;
  std::uint64_t nice = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t iowait = 0;
  std::uint64_t irq = 0;
  std::uint64_t softirq = 0;
  std::uint64_t steal = 0;

  // Sums wrap around like the kernel's counters would; a bogus file cannot cause undefined
  // behaviour.
  std::uint64_t total() const;
  std::uint64_t busy() const;  // total minus idle and iowait

  bool operator==(const CpuTimes&) const = default;
};

// Reads the first line of the text of /proc/stat; all zeros when it is not a "cpu" line with at
// least seven counters.
CpuTimes parse_cpu_times(std::string_view stat_text);

// The load between two readings in whole percent (truncated); 0 when the total did not grow.
std::uint32_t instant_usage(const CpuTimes& before, const CpuTimes& now);

// The exponentially smoothed load and the value on show, which only moves in steps of 3 or more
// so that small jitter does not redraw the bar.
struct SmoothedUsage {
  double average = 0.0;
  std::uint32_t usage = 0;

  // Folds in one instant load; true when the shown value changed.
  bool add(std::uint32_t instant);
};

// Shows the machine's overall CPU load, coloured by the warning and critical thresholds.
class CpuModule final : public Module {
 public:
  // Takes the first reading at once, so the first update already measures an interval.
  explicit CpuModule(const config::CpuConfig& config,
                     const std::filesystem::path& proc_root = "/proc");

  CpuTimes read_cpu_times();

  std::string_view name() const override { return "cpu"; }
  std::uint64_t interval() const override { return std::uint64_t{interval_} * 1000; }
  bool update() override;
  ModuleOutput output() const override { return output_; }
  const ModuleOutput* kept_output() const override { return &output_; }

 private:
  // The block for the usage on show.
  ModuleOutput build_output() const;

  std::string format_;
  std::string warning_foreground_;
  std::string critical_foreground_;
  std::uint32_t interval_;
  std::uint32_t warning_threshold_;
  std::uint32_t critical_threshold_;
  ProcFile stat_;
  CpuTimes previous_;
  SmoothedUsage shown_;
  ModuleOutput output_;  // rebuilt when the usage on show moves
};

}  // namespace vindle::modules
