/*
 * Takes snapshots of a process's counters from /proc and reports what changed between two of them.
 * process_activity() builds a snapshot with proc_value(), and activity_beyond_main_thread()
 * repeats it until the main thread has slept often enough.
 */
#include "support/process_activity.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/wait.hpp"

namespace vindle::test {
namespace {

// The number after `key` in a "key: value" file of /proc.
std::optional<std::uint64_t> proc_value(const std::filesystem::path& path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Only the full name before the colon matches: "syscw" finds "syscw: 17" and yields 17, while
    // a line where the key is merely a prefix or a later part is passed over.
    if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() ||
        line[key.size()] != ':') {
      continue;
    }
    std::istringstream value(line.substr(key.size() + 1));
    std::uint64_t n = 0;
    if (value >> n) return n;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessActivity> process_activity(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  ProcessActivity activity;
  const auto writes = proc_value(proc / "io", "syscw");
  if (!writes) return std::nullopt;
  activity.write_calls = *writes;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
    const auto sleeps = proc_value(task.path() / "status", "voluntary_ctxt_switches");
    if (!sleeps) continue;  // a thread that just ended
    activity.sleeps[static_cast<pid_t>(std::stol(task.path().filename().string()))] = *sleeps;
  }
  // A snapshot always holds the main thread, whose id is the PID; the at(pid) calls below depend
  // on this.
  if (error || !activity.sleeps.contains(pid)) return std::nullopt;
  return activity;
}

std::string activity_beyond_main_thread(pid_t pid, std::uint64_t wakeups,
                                        std::chrono::milliseconds timeout) {
  const auto before = process_activity(pid);
  if (!before) return "the process is gone";
  std::optional<ProcessActivity> after;
  const bool woke = wait_until(
      [&] {
        after = process_activity(pid);
        // The target is relative to the first snapshot: 40 sleeps and 3 wakeups need 43. An empty
        // snapshot ends the wait early, so a dead process does not use up the timeout.
        return !after || after->sleeps.at(pid) >= before->sleeps.at(pid) + wakeups;
      },
      timeout);
  if (!after) return "the process is gone";
  if (!woke) {
    return fmt::format("its main thread woke only {} times of {}",
                       after->sleeps.at(pid) - before->sleeps.at(pid), wakeups);
  }
  std::string found;
  if (after->write_calls != before->write_calls) {
    found += fmt::format("{} write calls; ", after->write_calls - before->write_calls);
  }
  for (const auto& [tid, sleeps] : after->sleeps) {
    // The main thread is skipped because its wake-ups are the expected ones; its write calls are
    // still part of the process-wide count above.
    if (tid == pid) continue;
    const auto old = before->sleeps.find(tid);
    if (old == before->sleeps.end()) {
      found += fmt::format("thread {} started; ", tid);
    } else if (sleeps != old->second) {
      found += fmt::format("thread {} woke {} times; ", tid, sleeps - old->second);
    }
  }
  return found;
}

}  // namespace vindle::test
