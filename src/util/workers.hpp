#pragma once

// The threads that do one owner's slow work (a module's shell commands, its ssh fetches), with
// the children they start. The owner's end is theirs: destroying Workers asks every thread to
// stop (a child still running is ended with its process group), waits for the threads, then ends
// the groups that children left running in the background. Nothing outlives the owner.
//
//   Workers workers;
//   workers.start([](const ChildScope& scope) { run_inherit({"sh", "-c", command}, scope); });

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "util/child_process.hpp"
#include "util/process_group.hpp"
#include "util/stop_signal.hpp"

namespace vindle {

class Workers {
 public:
  // The body of one thread. Nothing may escape it: what it throws is dropped.
  using Body = std::function<void(const ChildScope& scope)>;

  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `body` on a thread of its own. Throws Error when no stop descriptor can be had,
  // std::system_error when no thread can be started.
  void start(Body body);
  // Threads started and not yet ended.
  std::size_t running() const;

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Joins the threads whose body has returned.
  void join_finished();

  std::optional<StopSignal> stop_;  // made with the first start
  ProcessGroups groups_;
  std::vector<Thread> threads_;
};

}  // namespace vindle
