#pragma once

// What /proc says about processes: whether one has ended, its group, the children of a process,
// how many threads and descriptors it holds. For tests of what the daemon starts and leaves
// behind.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace vindle::test {

// True when `pid` no longer runs: gone, or a zombie nobody has reaped (zombies linger here, and
// kill(pid, 0) still succeeds on them).
bool process_ended(pid_t pid);

// The process group of `pid`; -1 when it is gone.
pid_t process_group(pid_t pid);

// The processes whose parent is `parent` and that have not ended.
std::vector<pid_t> live_children(pid_t parent);

// The threads and the open descriptors of `pid`.
std::size_t thread_count(pid_t pid);
std::size_t descriptor_count(pid_t pid);

// The PIDs a command wrote to `path`, one a line, in order; none when there is no such file.
std::vector<pid_t> pids_in(const std::filesystem::path& path);

}  // namespace vindle::test
