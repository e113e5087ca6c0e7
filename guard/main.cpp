// vindle-guard: the head of the process group of every child the daemon starts, so that the whole
// group ends when the daemon does, however it ends. What it does and reports is described in
// src/util/process_guard.hpp.
//
// It is a program of its own, and a small one, because it lives as long as what it guards: a
// fork of the daemon would hold a copy of the daemon's memory all that time, and the daemon's
// own program takes far longer to start. It uses nothing but the C library.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/fd.hpp"
#include "util/process_group.hpp"
#include "util/process_guard.hpp"

namespace {

using vindle::guard::kReportFd;
using vindle::guard::Report;
using vindle::guard::ReportKind;

// Sent to us when the thread that started us ends (the parent-death signal). The rest of its
// process may run on: only a parent other than the one we were given means it is gone.
constexpr int kParentGone = SIGUSR1;

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "vindle-guard: %s\nusage: vindle-guard PARENT PROGRAM [ARGUMENT...]\n"
               "(vindle starts its commands through it; it is not meant to be run by hand)\n",
               why);
  std::exit(2);
}

void report(ReportKind kind, int value, bool stays) {
  const Report message{kind, value, stays ? 1 : 0};
  vindle::retry_eintr([&] { return write(kReportFd, &message, sizeof message); });
}

[[noreturn]] void start_failed(int error) {
  report(ReportKind::StartFailed, error, false);
  std::exit(1);
}

// Whether a child of ours in our own group is still there. The members whose parent ended are
// our children too (we are their subreaper), so while none is left, the group holds nobody but
// us and, perhaps, processes that left it.
bool group_has_children() {
  siginfo_t info{};
  return waitid(P_PGID, getpgrp(), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Reaps every child that has ended; `status` gets the command's wait status once it has.
void reap(pid_t command, int& status, bool& ended) {
  int wait_status = 0;
  for (pid_t pid; (pid = waitpid(-1, &wait_status, WNOHANG)) > 0;) {
    if (pid == command) {
      status = wait_status;
      ended = true;
    }
  }
}

double seconds_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The parent is gone: the group ends as it would with its owner, SIGTERM first, SIGKILL once the
// grace has passed or our children have ended. The last signal ends the guard too.
[[noreturn]] void end_group() {
  kill(0, SIGTERM);  // blocked here, so it ends everyone but us
  const double deadline = seconds_now() + static_cast<double>(vindle::kGroupGrace.count()) / 1000.0;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  for (;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const double left = deadline - seconds_now();
    if (!group_has_children() || left <= 0) break;
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(left);
    wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
    sigtimedwait(&child, nullptr, &wait);
  }
  kill(0, SIGKILL);
  std::_Exit(1);  // not reached
}

// Forks `argv` into our group with the signal mask we were started with. Reports the failure and
// ends when it cannot be started (the error the exec gave comes back through a pipe that a
// successful exec closes).
pid_t start(char** argv, const sigset_t& mask) {
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) start_failed(errno);
  const pid_t pid = fork();
  if (pid < 0) start_failed(errno);
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execvp(argv[0], argv);
    const int error = errno;
    vindle::retry_eintr([&] { return write(failure[1], &error, sizeof error); });
    _exit(127);
  }
  close(failure[1]);
  int error = 0;
  const ssize_t n = vindle::retry_eintr([&] { return read(failure[0], &error, sizeof error); });
  close(failure[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    waitpid(pid, nullptr, 0);
    start_failed(error);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage("too few arguments");
  char* end = nullptr;
  errno = 0;
  const long parent = std::strtol(argv[1], &end, 10);
  if (errno != 0 || *end != '\0' || parent <= 0) usage("PARENT is not a process id");
  // The report descriptor is ours alone: the command must not inherit it.
  if (fcntl(kReportFd, F_SETFD, FD_CLOEXEC) != 0) usage("no report descriptor (3)");

  // Every signal waits until asked for: a SIGTERM sent to the group is the command's to act on,
  // and we go once it has.
  sigset_t all;
  sigset_t started_with;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &started_with);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  prctl(PR_SET_PDEATHSIG, kParentGone);
  // It may have died before the signal was set: then nothing of ours has started yet.
  if (getppid() != parent) return 1;

  const pid_t command = start(argv + 2, started_with);
  // The standard streams are the command's: held here, its output would not end with it.
  for (int fd = 0; fd <= 2; ++fd) close(fd);

  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, kParentGone);
  int status = 0;
  bool ended = false;
  bool reported = false;
  for (;;) {
    if (sigwaitinfo(&waited, nullptr) == kParentGone) {
      if (getppid() != parent) end_group();
      continue;
    }
    reap(command, status, ended);
    if (!ended) continue;
    const bool stays = group_has_children();
    if (!reported) {
      report(ReportKind::Ended, status, stays);
      close(kReportFd);
      reported = true;
    }
    if (!stays) return 0;
  }
}
