#pragma once

// Slow work of a module (a shell command, an ssh fetch) run off the main thread, one job at a
// time, so that the module's update never waits for it. A job hands its result back through
// shared state it holds itself (a Slot that the module reads on its next update), never through
// the module. Destroying the runner ends a job in progress with its children, and waits for it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "util/workers.hpp"

namespace vindle {

class JobRunner {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The body of one job. The children it starts answer to `scope`: when the runner goes, a
  // job still running is told to stop and its children are ended.
  using Job = std::function<void(const ChildScope& scope)>;

  // Starts nothing. Every start runs `job`. `failure` begins the warning logged when a job
  // cannot be started ("{failure}: {reason}"); `clock` reads the time intervals are measured with.
  JobRunner(Job job, std::string failure, Clock clock = std::chrono::steady_clock::now);
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Starts the job on a thread of its own unless it is running or less than `interval` has
  // passed since the previous start.
  void start_if_due(std::chrono::seconds interval);
  // Starts the job on a thread of its own unless it is running.
  void start();
  // True from a start until its job has returned.
  bool running() const;
  // True the first time it is asked while the job in progress has run for at least `limit`;
  // false again until a later job is that late.
  bool newly_overdue(std::chrono::steady_clock::duration limit);

 private:
  Job job_;
  std::string failure_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_start_;
  bool overdue_told_ = false;  // newly_overdue answered true for the job of `last_start_`
  // Last: it is destroyed first, so the job has ended before anything it uses goes.
  Workers workers_;
};

}  // namespace vindle
