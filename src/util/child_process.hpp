#pragma once

// Runs other programs from any thread: found through PATH, with standard input from /dev/null,
// no descriptor of ours but 0-2, an empty signal mask and every signal at its default
// disposition (the daemon ignores SIGPIPE; its children must not). Every child is waited for.
//
// Each program runs under a guard of ours, `vindle-guard` beside our own executable, that leads a
// process group of its own (util/process_guard.hpp): whatever the program starts in turn (a
// pipeline, a background process) is in that group, and the guard ends the whole group when this
// process dies, SIGKILL included. A run is over when the program exits, even while something it
// started in the background still holds its output open; such a group, with the guard that stays
// with it, is handed to the owner's ProcessGroups. A stop asked for by the owner, a deadline, or
// output beyond the cap when the caller asks for it, ends the whole group (SIGTERM, then SIGKILL
// after a short grace).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/process_group.hpp"
#include "util/stop_signal.hpp"

namespace vindle {

// What a child answers to: its owner's stop, and where its group goes when the program ended
// before the rest of it. Both may be null: no stop, and what the program left running is ended
// before the run returns.
struct ChildScope {
  const StopSignal* stop = nullptr;
  ProcessGroups* groups = nullptr;
};

// How a child ended.
struct ChildStatus {
  // The errno that kept the program (or its guard) from starting; nothing when it ran.
  std::optional<int> start_error;
  // The status waitpid reported when it ran.
  int wait_status = 0;
  // The child's group was ended because the owner asked for a stop, or because the deadline
  // passed.
  bool stopped = false;
  bool timed_out = false;
  // The child's group was ended because it wrote more than a capture keeps
  // (CaptureLimits::end_when_full).
  bool overflowed = false;

  // True when the program ran and exited with status 0 by itself.
  bool succeeded() const;
};

// A finished child and what it wrote.
struct CapturedRun {
  ChildStatus status;
  std::string out;  // at most the cap given to run_capture
  std::string err;  // at most the cap given to run_capture
  // More than the cap arrived on that stream: what is kept is its beginning, cut anywhere.
  bool out_full = false;
  bool err_full = false;
};

// What run_capture keeps of each stream by default.
inline constexpr std::size_t kCaptureCap = std::size_t{1} << 20;

struct CaptureLimits {
  // Of each stream the first `cap` bytes are kept and the rest is read and dropped, so a chatty
  // child neither blocks on a full pipe nor grows our memory.
  std::size_t cap = kCaptureCap;
  // When the child's group is ended if it still runs; nothing: never.
  Deadline deadline;
  // Ends the child's group as soon as a stream brings more than `cap`, instead of reading on: a
  // child that prints without end then costs nothing more once the cap is reached.
  bool end_when_full = false;
};

// Runs `argv` until it exits, capturing standard output and standard error: what it wrote before
// it exited, and what was still in the pipes then.
CapturedRun run_capture(const std::vector<std::string>& argv, const ChildScope& scope = {},
                        const CaptureLimits& limits = {});

// Runs `argv` until it exits, with our standard output and standard error.
ChildStatus run_inherit(const std::vector<std::string>& argv, const ChildScope& scope = {});

}  // namespace vindle
