#include "util/job_runner.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "util/debug_text.hpp"

namespace vindle {

JobRunner::JobRunner(Job job, std::string failure, Clock clock)
    : job_(std::make_shared<const Job>(std::move(job))),
      failure_(std::move(failure)),
      clock_(std::move(clock)) {}

void JobRunner::start_if_due(std::chrono::seconds interval) {
  // A quick job would otherwise run again on every tick.
  if (last_start_ && clock_() - *last_start_ < interval) return;
  start();
}

void JobRunner::start() {
  const bool busy = running_->with([](bool& running) { return std::exchange(running, true); });
  if (busy) return;
  // Also when the thread cannot start: under thread exhaustion, retrying on every tick would
  // only fill the log.
  last_start_ = clock_();
  try {
    workers_.start([job = job_, running = running_](const ChildScope& scope) {
      try {
        (*job)(scope);
      } catch (...) {
        // A job that failed this way leaves no result; the next one may start all the same.
      }
      running->set(false);
    });
  } catch (const std::exception& e) {
    spdlog::warn("{}: {}", capped(failure_), e.what());
    running_->set(false);
  }
}

bool JobRunner::running() const { return running_->get(); }

}  // namespace vindle
