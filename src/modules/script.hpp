#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/types.hpp"
#include "modules/module.hpp"
#include "util/job_runner.hpp"
#include "util/slot.hpp"
#include "util/workers.hpp"

namespace vindle::modules {

// Shows what a shell command prints. The command (`exec`) runs through "sh -c" on a thread of its
// own, at most one run at a time, and again once `interval` seconds have passed since the last run
// started; the first line of its standard output, trimmed and set into `format` when one is
// given, is the text shown (a few KiB at most). A run is over when its shell exits, or when it has
// printed more than the module reads (64 KiB on a stream: its group is ended and its first line
// shown); a run still going after its interval (at least 30 s) is reported once at WARN. What the
// command left running in the background goes on until the module goes. Clicks and wheel steps
// run further shell commands; a wheel step's action is followed by a run of `exec` once it has
// ended. Destroying the module ends every command it started (and whatever those started) and
// waits for their threads.
class ScriptModule final : public Module {
 public:
  // Reads the time the interval is measured with.
  using Clock = JobRunner::Clock;

  // Starts nothing: the first run starts with the first update. `name` is the script's name
  // in the configuration.
  ScriptModule(std::string_view name, const config::ScriptConfig& config,
               Clock clock = std::chrono::steady_clock::now);

  // For the module table.
  static std::unique_ptr<Module> create(std::string_view name, const config::ScriptConfig& config);

  // "script:" and the script's name.
  std::string_view name() const override { return name_; }
  std::uint64_t interval() const override { return std::uint64_t{interval_} * 1000; }
  // Starts a run when none is in progress and the interval has passed; always asks for a redraw.
  bool update() override;
  // Starts a run at once unless one is in progress; always asks for a redraw.
  bool force_update() override;
  // No blocks while the text is empty.
  ModuleOutput output() const override;
  // Buttons 1, 2 and 3 run `click_left`, `click_middle` and `click_right`; no new run of `exec`.
  void on_click(std::uint8_t button, std::size_t block_index, std::int16_t x,
                std::int16_t y) override;
  // Runs `scroll_up` or `scroll_down`; once it has ended, the next update starts a run of `exec`
  // (after the run in progress, if any). An empty command does neither.
  void on_scroll(bool up, std::size_t block_index, std::int16_t x, std::int16_t y) override;

  // Starts a run of `exec` on a new thread, unless one is in progress.
  void spawn_command() { runs_.start(); }
  // True from the start of a run until it has stored its result.
  bool run_in_progress() const { return runs_.running(); }

 private:
  // One run of `exec`, holding copies and the shared text, never the module.
  JobRunner::Job run_job() const;
  // Runs `command` through the shell on a thread of its own; nothing of its outcome is kept but
  // its end, in `ended` when given.
  void start_action(const std::string& command, std::shared_ptr<std::atomic<bool>> ended = nullptr);

  std::string name_;
  std::string exec_;
  std::string format_;
  std::string click_left_;
  std::string click_middle_;
  std::string click_right_;
  std::string scroll_up_;
  std::string scroll_down_;
  std::uint32_t interval_;
  [[maybe_unused]] bool tail_;  // read from the configuration; no effect
  std::optional<double> font_size_;
  // The result of the last successful run, shared with the run thread that writes it.
  std::shared_ptr<Slot<std::string>> text_ = std::make_shared<Slot<std::string>>();
  // Set by a wheel step's action when it ends; the next update with no run in progress takes it.
  std::shared_ptr<std::atomic<bool>> action_ended_ = std::make_shared<std::atomic<bool>>(false);
  JobRunner runs_;
  Workers actions_;  // the click and wheel commands
};

}  // namespace vindle::modules
