#include "support/proc_info.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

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
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  Stat stat;
  if (!(fields >> stat.state >> stat.parent >> stat.group)) return std::nullopt;
  return stat;
}

bool ended(const std::optional<Stat>& stat) {
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

std::size_t entries(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return 0;
  return static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

}  // namespace

bool process_ended(pid_t pid) { return ended(read_stat(pid)); }

pid_t process_group(pid_t pid) {
  const auto stat = read_stat(pid);
  return stat ? stat->group : -1;
}

std::vector<pid_t> live_children(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const auto stat = read_stat(pid);
    if (!ended(stat) && stat->parent == parent) children.push_back(pid);
  }
  return children;
}

std::size_t thread_count(pid_t pid) { return entries("/proc/" + std::to_string(pid) + "/task"); }

std::size_t descriptor_count(pid_t pid) { return entries("/proc/" + std::to_string(pid) + "/fd"); }

std::vector<pid_t> pids_in(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

}  // namespace vindle::test
