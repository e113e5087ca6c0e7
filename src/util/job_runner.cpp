#include "util/job_runner.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "util/debug_text.hpp"

namespace vindle {

JobRunner::JobRunner(Job job, std::string failure, Clock clock)
    : job_(std::move(job)), failure_(std::move(failure)), clock_(std::move(clock)) {}

void JobRunner::start_if_due(std::chrono::seconds interval) {
  // A quick job would otherwise run again on every tick.
  if (last_start_ && clock_() - *last_start_ < interval) return;
  start();
}

void JobRunner::start() {
  if (running()) return;
  // Also when the thread cannot start: under thread exhaustion, retrying on every tick would
  // only fill the log.
  last_start_ = clock_();
  overdue_told_ = false;
  try {
    // Each run gets its own copy of the job; what the job throws ends its run only.
    workers_.start(job_);
  } catch (const std::exception& e) {
    spdlog::warn("{}: {}", capped(failure_), e.what());
  }
}

// One job at a time: the only thread of the runner's Workers is the job in progress.
bool JobRunner::running() const { return workers_.running() != 0; }

bool JobRunner::newly_overdue(std::chrono::steady_clock::duration limit) {
  if (overdue_told_ || !last_start_ || !running() || clock_() - *last_start_ < limit) return false;
  overdue_told_ = true;
  return true;
}

}  // namespace vindle
