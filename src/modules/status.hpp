#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "util/job_runner.hpp"
#include "util/slot.hpp"

namespace vindle::modules {

// One parsed answer of the remote host.
struct RemoteSample {
  std::string disk_available;  // already formatted, e.g. "12.3G"
  double load1 = 0.0;
  double load5 = 0.0;
  double load15 = 0.0;
  std::uint64_t memory_total = 0;      // KiB
  std::uint64_t memory_available = 0;  // KiB
  std::uint32_t disk_percent = 0;

  bool operator==(const RemoteSample&) const = default;
};

// Shows the load, memory use and disk use of a remote host, fetched over ssh on a thread of its
// own. Three blocks coloured by thresholds; button 1 switches between a compact and a detailed
// form. Until the first answer (and while the last one reported no memory) one grey block.
// A fetch that has not ended after its time limit is ended and counts as failed; destroying the
// module ends a fetch in progress.
class StatusModule final : public Module {
 public:
  using Clock = JobRunner::Clock;

  // Starts nothing: the first fetch starts at the first update. `ssh_program` is run in place of
  // "ssh" (a name looked up in PATH, or a path); `fetch_limit` replaces the time limit of
  // `fetch_limit_for` the configured interval.
  explicit StatusModule(const config::StatusConfig& config, std::string ssh_program = "ssh",
                        Clock clock = std::chrono::steady_clock::now,
                        std::optional<std::chrono::milliseconds> fetch_limit = std::nullopt);

  // How long one fetch may take: twice the interval, at least 30 seconds. ssh's own keep-alive
  // notices a dead connection; this also ends a host that answers but never finishes.
  static std::chrono::milliseconds fetch_limit_for(std::uint32_t interval_seconds);

  // The three lines the remote command prints: load averages; memory total and available; df's
  // size, used, available and use%. Nothing when any of it is missing or does not read.
  static std::optional<RemoteSample> parse_output(std::string_view text);

  // The remote shell command; the mount point goes in single-quoted, so the remote shell reads
  // it as one word whatever it holds.
  static std::string remote_command(std::string_view mountpoint);

  std::string_view name() const override { return "status"; }
  ModuleOutput output() const override;
  std::uint64_t interval() const override { return std::uint64_t{config_.interval} * 1000; }
  // Takes a fetched sample if one is waiting, and starts the next fetch once the interval has
  // passed since the previous one started and none is running. True when a sample was taken.
  bool update() override;
  // The same, but the next fetch starts at once unless one is running.
  bool force_update() override;
  // Button 1 switches all three blocks between the compact and the detailed form.
  void on_click(std::uint8_t button, std::size_t block_index, std::int16_t x,
                std::int16_t y) override;

  // Whether a fetch is in progress.
  bool fetch_running() const { return fetches_.running(); }

 private:
  using SampleSlot = Slot<std::optional<RemoteSample>>;

  // One fetch: runs ssh and parses its answer into the slot. It holds copies and the shared
  // slot, never the module: a reload may drop the module while ssh still runs.
  JobRunner::Job fetch_job() const;
  void take(const RemoteSample& sample);

  config::StatusConfig config_;
  std::string ssh_program_;
  std::chrono::milliseconds fetch_limit_;
  std::shared_ptr<SampleSlot> slot_ = std::make_shared<SampleSlot>();
  JobRunner fetches_;

  std::string disk_available_;
  double load1_ = 0.0;
  double load5_ = 0.0;
  double load15_ = 0.0;
  std::uint64_t memory_used_ = 0;
  std::uint64_t memory_total_ = 0;
  std::uint32_t memory_percent_ = 0;
  std::uint32_t disk_percent_ = 0;
  bool show_detail_ = false;
};

}  // namespace vindle::modules
