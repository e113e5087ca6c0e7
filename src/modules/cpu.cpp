/*
 * Turns the cumulative counters of the stat file into a smoothed load. Each update parses a new
 * reading, compares it with the one kept in previous_ and feeds the difference to shown_, which
 * decides whether the block is rebuilt. A failed reading travels the same path as all zeros.
 */
#include "modules/cpu.hpp"

#include <cmath>
#include <limits>

#include "modules/gauge_style.hpp"
#include "util/text.hpp"

namespace vindle::modules {
namespace {

constexpr double kU32Max = std::numeric_limits<std::uint32_t>::max();

// Both bounds are checked before the cast, since converting an out-of-range double to an integer
// is undefined behaviour.
std::uint32_t clamp_to_u32(double value) {
  if (!(value > 0.0)) return 0;  // also NaN
  if (value >= kU32Max) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);  // truncates
}

}  // namespace

std::uint64_t CpuTimes::total() const {
  return user + nice + system + idle + iowait + irq + softirq + steal;
}

std::uint64_t CpuTimes::busy() const { return total() - (idle + iowait); }

CpuTimes parse_cpu_times(std::string_view stat_text) {
  const std::string_view line = stat_text.substr(0, stat_text.find('\n'));
  WhiteSpaceSplitter pieces(line);
  // The whole first word must match, so a per-core line such as "cpu0" is refused.
  if (pieces.next() != std::string_view("cpu")) return {};
  std::uint64_t counters[8] = {};
  int count = 0;
  while (count < 8) {
    const auto piece = pieces.next();
    if (!piece) break;
    // A counter that does not read counts as 0; the reading as a whole stays good.
    counters[count++] = parse_u64(*piece).value_or(0);
  }
  // With exactly seven counters steal stays 0; columns after the eighth are not read.
  if (count < 7) return {};
  return {counters[0], counters[1], counters[2], counters[3],
          counters[4], counters[5], counters[6], counters[7]};
}

std::uint32_t instant_usage(const CpuTimes& before, const CpuTimes& now) {
  const std::uint64_t total_before = before.total();
  const std::uint64_t total_now = now.total();
  // Keeps the unsigned subtraction below from wrapping and the divisor above 0. For example, a
  // total going from 1000 to 1200 with busy going from 300 to 350 gives 50 / 200, so 25.
  if (total_now <= total_before) return 0;
  const std::uint64_t busy_before = before.busy();
  const std::uint64_t busy_now = now.busy();
  const std::uint64_t busy_delta = busy_now > busy_before ? busy_now - busy_before : 0;
  return clamp_to_u32(static_cast<double>(busy_delta) /
                      static_cast<double>(total_now - total_before) * 100.0);
}

bool SmoothedUsage::add(std::uint32_t instant) {
  // The average moves even when false is returned, so slow changes add up. From 0 with a steady
  // load of 20 it becomes 2.0, which is not shown, then 3.8, which rounds to 4 and is.
  average = average * 0.9 + static_cast<double>(instant) * 0.1;
  const std::uint32_t shown = clamp_to_u32(std::round(average));
  const std::uint32_t difference = shown > usage ? shown - usage : usage - shown;
  if (difference < 3) return false;
  usage = shown;
  return true;
}

// Members are initialised in declaration order: stat_ has to precede previous_, which reads
// through it, and output_ comes last because it needs the settings and shown_.
CpuModule::CpuModule(const config::CpuConfig& config, const std::filesystem::path& proc_root)
    : format_(config.format),
      warning_foreground_(config.warning_foreground),
      critical_foreground_(config.critical_foreground),
      interval_(config.interval),
      warning_threshold_(config.warning_threshold),
      critical_threshold_(config.critical_threshold),
      stat_(proc_root / "stat"),
      previous_(read_cpu_times()),
      output_(build_output()) {}

CpuTimes CpuModule::read_cpu_times() {
  const auto text = stat_.read();
  return text ? parse_cpu_times(*text) : CpuTimes{};
}

bool CpuModule::update() {
  const CpuTimes before = previous_;
  // Replaced on every call, even when the block stays, so the next load covers only the time since
  // this reading.
  previous_ = read_cpu_times();
  if (!shown_.add(instant_usage(before, previous_))) return false;
  output_ = build_output();
  return true;
}

ModuleOutput CpuModule::build_output() const {
  std::string text = format_;
  replace_all(text, "{usage}", pad3(shown_.usage));
  return gauge_output(
      std::move(text),
      threshold_color(shown_.usage, {warning_threshold_, critical_threshold_, warning_foreground_,
                                     critical_foreground_, "#5294e2"}));
}

}  // namespace vindle::modules
