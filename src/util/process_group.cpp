#include "util/process_group.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "util/fd.hpp"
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

void ProcessGroups::forget_ended(std::vector<Group>& groups) {
  for (Group& group : groups) {
    // A failure means no such child is left to wait for. While it is not reaped, the guard
    // holds its number: no other process can take it.
    if (group.guarded && ::waitpid(group.id, nullptr, WNOHANG) != 0) group.guarded = false;
  }
  std::erase_if(groups, [](const Group& group) { return !group_alive(group.id); });
}

void ProcessGroups::adopt(pid_t pgid, bool guarded) {
  std::lock_guard lock(mutex_);
  forget_ended(groups_);
  std::vector<Group> adopted{{pgid, guarded}};
  forget_ended(adopted);
  groups_.insert(groups_.end(), adopted.begin(), adopted.end());
}

std::vector<pid_t> ProcessGroups::kept() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> ids;
  for (const Group& group : groups_) ids.push_back(group.id);
  return ids;
}

void ProcessGroups::end_all(std::chrono::milliseconds grace) {
  std::vector<Group> groups;
  {
    std::lock_guard lock(mutex_);
    groups.swap(groups_);
  }
  forget_ended(groups);
  if (groups.empty()) return;
  // A guard not reaped yet holds its group's number; the others are checked, which reads every
  // process's status: only when there are such.
  if (std::any_of(groups.begin(), groups.end(), [](const Group& g) { return !g.guarded; })) {
    const std::set<pid_t> ours = groups_of_session(::getsid(0));
    std::erase_if(groups, [&](const Group& g) { return !g.guarded && !ours.contains(g.id); });
  }
  std::vector<pid_t> ids;
  for (const Group& group : groups) ids.push_back(group.id);
  end_groups(ids, grace, [&] { forget_ended(groups); });
  // The guards still there got SIGKILL.
  for (const Group& group : groups) {
    if (group.guarded) retry_eintr([&] { return ::waitpid(group.id, nullptr, 0); });
  }
}

}  // namespace vindle
