#include "util/process_group.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "util/text.hpp"

namespace vindle {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for groups to end looks again. Only while something is being ended.
constexpr std::chrono::milliseconds kEndPoll{10};

// The groups that processes of session `session` belong to, read from /proc.
std::set<pid_t> groups_of_session(pid_t session) {
  std::set<pid_t> groups;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    if (!parse_u32(entry.path().filename().string())) continue;  // not a process
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // the process ended meanwhile
    // "pid (command) state ppid pgrp session ...": the command may hold blanks and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t its_session = 0;
    if (fields >> state >> parent >> group >> its_session && its_session == session) {
      groups.insert(group);
    }
  }
  return groups;
}

}  // namespace

bool group_alive(pid_t pgid) { return pgid > 0 && ::kill(-pgid, 0) == 0; }

void end_groups(std::span<const pid_t> groups, std::chrono::milliseconds grace,
                const std::function<void()>& reap) {
  for (pid_t group : groups) ::kill(-group, SIGTERM);
  const auto deadline = Clock::now() + grace;
  const auto any_alive = [&] {
    if (reap) reap();
    return std::any_of(groups.begin(), groups.end(), group_alive);
  };
  while (any_alive()) {
    if (Clock::now() >= deadline) {
      for (pid_t group : groups) ::kill(-group, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(kEndPoll);
  }
}

ProcessGroups::~ProcessGroups() { end_all(); }

void ProcessGroups::adopt(pid_t pgid) {
  std::lock_guard lock(mutex_);
  std::erase_if(groups_, [](pid_t group) { return !group_alive(group); });
  if (group_alive(pgid)) groups_.push_back(pgid);
}

std::vector<pid_t> ProcessGroups::kept() const {
  std::lock_guard lock(mutex_);
  return groups_;
}

void ProcessGroups::end_all(std::chrono::milliseconds grace) {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(mutex_);
    groups.swap(groups_);
  }
  std::erase_if(groups, [](pid_t group) { return !group_alive(group); });
  if (groups.empty()) return;
  const std::set<pid_t> ours = groups_of_session(::getsid(0));
  std::erase_if(groups, [&](pid_t group) { return !ours.contains(group); });
  end_groups(groups, grace);
}

}  // namespace vindle
