#include "support/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace vindle::test {

pid_t fork_exec(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const ChildFds& fds, int death_signal) {
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* const* child_env = env.empty() ? environ : envp.data();
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, death_signal);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(fds.in, 0);
    dup2(fds.out, 1);
    dup2(fds.err, 2);
    if (fds.keep >= 0) {
      if (fds.keep == fds.keep_as) {
        fcntl(fds.keep_as, F_SETFD, 0);
      } else {
        dup2(fds.keep, fds.keep_as);
      }
    }
    execve(args[0], args.data(), child_env);
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

}  // namespace vindle::test
