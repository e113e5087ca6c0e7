#pragma once

// What another process does, read from /proc: how often each of its threads went to sleep
// (every wake-up ends in one) and how many write calls it made (every X request leaves through
// one). For checking that an idle daemon stays idle, without tracing it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vindle::test {

struct ProcessActivity {
  // write, writev and their kin, summed over every thread (/proc/PID/io "syscw").
  std::uint64_t write_calls = 0;
  // Voluntary context switches of each thread, by thread id.
  std::map<pid_t, std::uint64_t> sleeps;
};

// The activity of process `pid` so far; nothing once it is gone.
std::optional<ProcessActivity> process_activity(pid_t pid);

// Watches process `pid` while its main thread wakes `wakeups` times (a daemon's main loop:
// ticks and events) and says what else it did meanwhile: write calls, and the wake-ups of its
// other threads. Empty when nothing else happened; a failure at the deadline or when the process
// is gone.
std::string activity_beyond_main_thread(pid_t pid, std::uint64_t wakeups,
                                        std::chrono::milliseconds timeout);

}  // namespace vindle::test
