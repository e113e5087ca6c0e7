#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vindle::test {

// Where a forked child's standard streams go, and optionally one more descriptor it keeps.
struct ChildFds {
  int in = -1;
  int out = -1;
  int err = -1;
  int keep = -1;     // a descriptor to hand on (close-on-exec cleared) ...
  int keep_as = -1;  // ... under this number
};

// Forks and execs `argv` (argv[0] is a full path) with `env` ("NAME=value"; empty: our own
// environment). The child starts with an empty signal mask and gets `death_signal` when the test
// process dies, so nothing outlives a killed test. Throws std::runtime_error when fork fails.
pid_t fork_exec(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const ChildFds& fds, int death_signal);

}  // namespace vindle::test
