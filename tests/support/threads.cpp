#include "support/threads.hpp"

#include <sys/syscall.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace vindle::test {

std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return ids;
}

bool polls_without_timeout(pid_t tid) {
  // "number arg1 ... arg6 sp pc" while in a system call, "running" otherwise.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::uint64_t args[3] = {};
  if (!(in >> number >> std::hex >> args[0] >> args[1] >> args[2])) return false;
#ifdef SYS_poll
  // poll(fds, nfds, timeout): an int timeout of -1 (the upper half of the register is unused).
  if (number == SYS_poll) return (args[2] & 0xffffffffu) == 0xffffffffu;
#endif
  // ppoll(fds, nfds, timeout, sigmask): no timespec.
  return number == SYS_ppoll && args[2] == 0;
}

}  // namespace vindle::test
