#pragma once

// What /proc says about processes: whether one has ended, its group, the children of a process,
// how many threads and descriptors it holds, what it did while it should have been idle. For
// tests of what the daemon starts, leaves behind and costs.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vindle::test {

// True when `pid` no longer runs: gone, or a zombie nobody has reaped (zombies linger here, and
// kill(pid, 0) still succeeds on them).
bool process_ended(pid_t pid);

// The process group of `pid`; -1 when it is gone.
pid_t process_group(pid_t pid);

// The processes whose parent is `parent` and that have not ended.
std::vector<pid_t> live_children(pid_t parent);

// The processes that have not ended and hold `entry` ("NAME=value") in their environment, as it
// was when they started: what a process started, and they in turn, when they inherit its
// environment.
std::vector<pid_t> processes_with_env(const std::string& entry);

// The threads and the open descriptors of `pid`.
std::size_t thread_count(pid_t pid);
std::size_t descriptor_count(pid_t pid);

// The PIDs a command wrote to `path`, one a line, in order; none when there is no such file.
std::vector<pid_t> pids_in(const std::filesystem::path& path);

// How often each thread of a process went to sleep (every wake-up ends in one) and how many
// write calls it made (every X request leaves through one): whether an idle daemon stays idle,
// without tracing it.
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
