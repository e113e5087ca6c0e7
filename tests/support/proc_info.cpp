/*
 * Answers questions about processes by parsing text files under /proc at the moment of the call.
 * read_stat() and live_processes() carry the queries on state, parent, group and environment,
 * while proc_value() supplies the counters for process_activity(). A process can vanish between
 * two reads, so a file that cannot be read becomes an empty or zero answer.
 * activity_beyond_main_thread() compares two such snapshots, using the main thread's sleeps as its
 * clock.
 */
#include "support/proc_info.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "support/wait.hpp"

namespace vindle::test {
namespace {

struct Stat {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

// The start of /proc/PID/stat: "pid (command) state ppid pgrp ..."; the command may hold blanks
// and parentheses.
std::optional<Stat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // Searching from the end finds the parenthesis that closes the command: "42 (a) b) S 1 42"
  // leaves " S 1 42", so state S, parent 1 and group 42.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  Stat stat;
  if (!(fields >> stat.state >> stat.parent >> stat.group)) return std::nullopt;
  return stat;
}

// No stat counts as ended, and so do the states Z (zombie) and X (dead).
bool ended(const std::optional<Stat>& stat) {
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

// Counts directory entries without "." and "..". Gives 0 when the directory cannot be opened, as
// for a process that is gone. Listing this process's own descriptors includes the one opened for
// the listing.
std::size_t entries(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return 0;
  return static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

// The number after `key` in a "key: value" file of /proc.
std::optional<std::uint64_t> proc_value(const std::filesystem::path& path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The key must start the line and be followed directly by the colon, so
    // "voluntary_ctxt_switches" does not match the "nonvoluntary_ctxt_switches" line.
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

// The processes that have not ended and pass `keep`.
template <class Keep>
std::vector<pid_t> live_processes(const Keep& keep) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only names made of digits are processes; this also keeps std::stol from throwing on entries
    // such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const auto stat = read_stat(pid);
    // ended() is true for an empty stat, so the test order guarantees that *stat holds a value
    // when `keep` runs.
    if (!ended(stat) && keep(pid, *stat)) found.push_back(pid);
  }
  return found;
}

}  // namespace

bool process_ended(pid_t pid) { return ended(read_stat(pid)); }

pid_t process_group(pid_t pid) {
  const auto stat = read_stat(pid);
  return stat ? stat->group : -1;
}

std::vector<pid_t> live_children(pid_t parent) {
  return live_processes([&](pid_t, const Stat& stat) { return stat.parent == parent; });
}

std::vector<pid_t> processes_with_env(const std::string& entry) {
  return live_processes([&](pid_t pid, const Stat&) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    // The entries of environ are separated by NUL bytes, not line feeds. The whole entry must
    // match: "A=1" does not find "A=10". An unreadable file yields no entries and so no match.
    for (std::string variable; std::getline(in, variable, '\0');) {
      if (variable == entry) return true;
    }
    return false;
  });
}

std::size_t thread_count(pid_t pid) { return entries("/proc/" + std::to_string(pid) + "/task"); }

std::size_t descriptor_count(pid_t pid) { return entries("/proc/" + std::to_string(pid) + "/fd"); }

std::vector<pid_t> pids_in(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<pid_t> pids;
  // Reading stops at the first text that is not a number.
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

std::optional<ProcessActivity> process_activity(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  ProcessActivity activity;
  const auto writes = proc_value(proc / "io", "syscw");
  // The io file is readable only with sufficient rights over the process, so nothing is returned
  // for a process that runs but may not be inspected.
  if (!writes) return std::nullopt;
  activity.write_calls = *writes;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
    const auto sleeps = proc_value(task.path() / "status", "voluntary_ctxt_switches");
    if (!sleeps) continue;  // a thread that just ended
    activity.sleeps[static_cast<pid_t>(std::stol(task.path().filename().string()))] = *sleeps;
  }
  // The main thread's id equals the PID. Requiring its entry here is what lets
  // activity_beyond_main_thread() call at(pid) without a check.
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
        // With 120 sleeps before and 5 wakeups asked for, the wait ends at 125 or more. It also
        // ends at once when the process is gone, which the empty snapshot reports below.
        return !after || after->sleeps.at(pid) >= before->sleeps.at(pid) + wakeups;
      },
      timeout);
  if (!after) return "the process is gone";
  if (!woke) {
    return fmt::format("its main thread woke only {} times of {}",
                       after->sleeps.at(pid) - before->sleeps.at(pid), wakeups);
  }
  std::string found;
  // The counter covers the whole process, so writes by the main thread show up here too.
  if (after->write_calls != before->write_calls) {
    found += fmt::format("{} write calls; ", after->write_calls - before->write_calls);
  }
  for (const auto& [tid, sleeps] : after->sleeps) {
    if (tid == pid) continue;
    const auto old = before->sleeps.find(tid);
    // A thread without an earlier count has nothing to subtract from, so it is reported as
    // started.
    if (old == before->sleeps.end()) {
      found += fmt::format("thread {} started; ", tid);
    } else if (sleeps != old->second) {
      found += fmt::format("thread {} woke {} times; ", tid, sleeps - old->second);
    }
  }
  return found;
}

}  // namespace vindle::test
