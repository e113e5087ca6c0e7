/*
 * Starts child processes by fork, with or without exec, and sees to it that they end and are
 * reaped. fork_exec_piped prepares the streams and calls fork_exec, which in turn runs its
 * descriptor setup and execve as the body of fork_call. The resulting PID is then meant for a
 * ChildProcess, which signals it, waits with a deadline and remembers the status, because a child
 * can be reaped only once.
 */
#include "support/child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace vindle::test {

pid_t fork_call(const std::function<int()>& body, int death_signal) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, death_signal);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // PID reveals that case.
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // _exit skips the atexit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    _exit(body());
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

pid_t fork_exec(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const ChildFds& fds, int death_signal) {
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which stay alive through the fork; execve does not
  // modify them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* const* child_env = env.empty() ? environ : envp.data();

  return fork_call(
      [&] {
        // A descriptor left at -1 makes dup2 fail without effect, so the child keeps the stream it
        // inherited.
        dup2(fds.in, 0);
        dup2(fds.out, 1);
        dup2(fds.err, 2);
        if (fds.keep >= 0) {
          // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag
          // is cleared directly.
          if (fds.keep == fds.keep_as) {
            fcntl(fds.keep_as, F_SETFD, 0);
          } else {
            dup2(fds.keep, fds.keep_as);
          }
        }
        execve(args[0], args.data(), child_env);
        return 127;
      },
      death_signal);
}

namespace {

// One stream of a child: our end (none for /dev/null) and the end the child gets.
struct StreamEnds {
  UniqueFd ours;
  UniqueFd theirs;
};

StreamEnds stream_ends(Stream stream, bool child_reads) {
  StreamEnds ends;
  if (stream == Stream::Null) {
    ends.theirs.reset(open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    if (!ends.theirs) throw std::runtime_error("cannot open /dev/null");
    return ends;
  }
  int p[2];
  // Close-on-exec keeps our ends out of the started program; a child holding the write end of its
  // own input would never see end of file there.
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ends.ours.reset(child_reads ? p[1] : p[0]);
  ends.theirs.reset(child_reads ? p[0] : p[1]);
  return ends;
}

}  // namespace

PipedChild fork_exec_piped(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, Stream in, Stream out, Stream err,
                           int death_signal) {
  StreamEnds in_ends = stream_ends(in, true);
  StreamEnds out_ends = stream_ends(out, false);
  StreamEnds err_ends = stream_ends(err, false);
  PipedChild child;
  child.pid =
      fork_exec(argv, env, {in_ends.theirs.get(), out_ends.theirs.get(), err_ends.theirs.get()},
                death_signal);
  // Only our ends move out. The child's ends close on return, so reading its output can reach end
  // of file once it has ended.
  child.in = std::move(in_ends.ours);
  child.out = std::move(out_ends.ours);
  child.err = std::move(err_ends.ours);
  return child;
}

bool become_user(uid_t id) {
  // The order matters: groups and group id go first, because giving up user id 0 takes away the
  // right to change them.
  return setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0;
}

int exit_status(int wait_status) {
  // A child killed by SIGKILL (9) gives 137, one that called exit(3) gives 3.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

ChildProcess::ChildProcess(pid_t pid)
    : pid_(pid), pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::signal(int signal) const {
  // After reaping, the PID may belong to another process; and kill with -1 would reach every
  // process we may signal.
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || status_) return status_;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Tried before the deadline is checked, so even a zero timeout reaps a child that has already
    // ended.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = exit_status(status);
      pidfd_.reset();
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      status_ = -1;  // reaped elsewhere: nothing left to wait for or to signal
      return status_;
    }
    // Rounded up: with 0.4 ms left, poll gets 1 ms instead of 0, which would spin until the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || status_) return;
  signal(SIGTERM);
  if (!wait(grace)) {
    signal(SIGKILL);
    wait(grace);
  }
}

void stop_child(pid_t pid, int signal) {
  ChildProcess child(pid);
  child.signal(signal);
  // stop begins with SIGTERM and its own grace, so a child that ignores both signals is killed
  // after about ten seconds.
  if (!child.wait(std::chrono::seconds(5))) child.stop();
}

}  // namespace vindle::test
