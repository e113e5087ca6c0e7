#include "util/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include "util/fd.hpp"
#include "util/process_guard.hpp"

extern char** environ;

namespace vindle {

namespace {

// The guard program, beside our own executable. Looked for on every start: cheap beside what a
// start costs, and nothing to keep.
std::string guard_path() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / guard::kProgram).string();
}

// The attributes and file actions of one spawn, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    actions_ready_ = true;
    error_ = posix_spawnattr_init(&attributes_);
    if (error_ != 0) return;
    attributes_ready_ = true;

    sigset_t mask;
    sigemptyset(&mask);
    sigset_t defaults;
    sigfillset(&defaults);
    keep(posix_spawnattr_setsigmask(&attributes_, &mask));
    keep(posix_spawnattr_setsigdefault(&attributes_, &defaults));
    // A group of its own (numbered after the guard), for everything the command starts.
    keep(posix_spawnattr_setpgroup(&attributes_, 0));
    keep(posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
    keep(posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0));
  }
  ~SpawnSetup() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Makes `fd` the child's descriptor `target`.
  void dup_onto(int fd, int target) {
    keep(posix_spawn_file_actions_adddup2(&actions_, fd, target));
  }

  // Starts `argv` under a guard whose report goes to `report` (see util/process_guard.hpp); the
  // errno of a failure (of the set-up, or of starting the guard).
  int spawn(const std::vector<std::string>& argv, int report, pid_t& pid) {
    dup_onto(report, guard::kReportFd);
    // Our descriptors are opened close-on-exec; closing everything else above 2 also covers
    // those that a library opened without the flag.
    keep(posix_spawn_file_actions_addclosefrom_np(&actions_, guard::kReportFd + 1));
    if (error_ != 0) return error_;
    if (argv.empty()) return EINVAL;
    const std::string guard = guard_path();
    const std::string parent = std::to_string(::getpid());
    std::vector<char*> args;
    args.reserve(argv.size() + 3);
    args.push_back(const_cast<char*>(guard.c_str()));
    args.push_back(const_cast<char*>(parent.c_str()));
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return posix_spawn(&pid, args[0], &actions_, &attributes_, args.data(), environ);
  }

 private:
  // Remembers the first failure of the set-up.
  void keep(int error) {
    if (error_ == 0) error_ = error;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
  int error_ = 0;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe whose ends are above 2, so that placing them onto the child's 1 and 2
// never overwrites the other end. The errno on failure.
int open_pipe(Pipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
  for (UniqueFd* end : {&pipe.read, &pipe.write}) {
    if (end->get() > 2) continue;
    const int moved = fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return errno;
    end->reset(moved);
  }
  return 0;
}

// Our child, the guard heading the command's group, until it is reaped or handed to the owner's
// groups. How the command ended comes from the guard's report. A guard not handed over is reaped
// before this goes; when it still runs then, its group is ended first.
class Guard {
 public:
  Guard(pid_t pid, UniqueFd report) : pid_(pid), report_(std::move(report)) {}
  ~Guard() {
    if (!reaped_ && !stays_) end_group();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Readable once the guard has reported, or ended without a report (it was killed).
  int report_fd() const { return report_.get(); }
  // True when the command has ended and the guard stays with what it left running in its group:
  // it is then no longer ours to reap here.
  bool stays() const { return stays_; }

  // Reads the report once report_fd() is readable: the command has ended (its wait status), could
  // not start (its errno), or the guard was killed (the guard's wait status). A guard that does
  // not stay ends right after its report and is reaped.
  void take_report(ChildStatus& status) {
    guard::Report report{};
    const ssize_t n = retry_eintr([&] { return read(report_.get(), &report, sizeof report); });
    report_.reset();
    const bool reported = n == static_cast<ssize_t>(sizeof report);
    if (reported && report.kind == guard::ReportKind::StartFailed) {
      status.start_error = report.value;
    } else if (reported && report.kind == guard::ReportKind::Ended) {
      status.wait_status = report.value;
      stays_ = report.stays != 0;
    }
    if (stays_) return;
    reap(0);
    if (!reported) status.wait_status = wait_status_;
  }

  // Reaps the guard if it has exited; true once it is reaped.
  bool try_reap() { return reaped_ || reap(WNOHANG); }

  // Ends the whole group and reaps the guard.
  void end_group() {
    const pid_t group[] = {pid_};
    end_groups(group, kGroupGrace, [this] { try_reap(); });
    if (!reaped_) reap(0);  // it got SIGKILL
  }

 private:
  bool reap(int options) {
    int status = 0;
    const pid_t reaped = retry_eintr([&] { return waitpid(pid_, &status, options); });
    if (reaped == 0) return false;
    // A failure means no such child is left to wait for.
    reaped_ = true;
    if (reaped == pid_) wait_status_ = status;
    return true;
  }

  pid_t pid_;
  UniqueFd report_;
  bool reaped_ = false;
  bool stays_ = false;
  int wait_status_ = 0;
};

// One captured stream of a child: the reading end of its pipe, and what is kept of it.
class Capture {
 public:
  Capture(UniqueFd fd, std::string& sink, std::size_t cap)
      : fd_(std::move(fd)), sink_(sink), cap_(cap) {}

  // -1 once the stream has ended.
  int fd() const { return fd_.get(); }
  // More arrived than the cap keeps.
  bool full() const { return full_; }

  // One read of what is there; the end of the stream closes it.
  void read_some() {
    const ssize_t n = retry_eintr([&] { return read(fd_.get(), buffer_.data(), buffer_.size()); });
    if (n > 0) {
      keep(static_cast<std::size_t>(n));
    } else {
      // The end of the stream, or an error that reading again would only repeat.
      fd_.reset();
    }
  }

  // Reads what the pipe holds now, without waiting for its end, and closes it: whatever still
  // holds the writing end (a background process) gets EPIPE from then on.
  void read_available() {
    int available = 0;
    if (fd_ && ioctl(fd_.get(), FIONREAD, &available) == 0) {
      while (available > 0) {
        const std::size_t want = std::min(buffer_.size(), static_cast<std::size_t>(available));
        const ssize_t n = retry_eintr([&] { return read(fd_.get(), buffer_.data(), want); });
        if (n <= 0) break;
        keep(static_cast<std::size_t>(n));
        available -= static_cast<int>(n);
      }
    }
    fd_.reset();
  }

 private:
  void keep(std::size_t n) {
    const std::size_t room = cap_ - std::min(cap_, sink_.size());
    sink_.append(buffer_.data(), std::min(room, n));
    if (n > room) full_ = true;
  }

  UniqueFd fd_;
  std::string& sink_;
  std::size_t cap_;
  bool full_ = false;
  std::array<char, 16384> buffer_;
};

// Reads `streams` until the command exits, the owner asks for a stop or the deadline passes, or
// (with `end_when_full`) a stream brings more than its cap; all but the first end the command's
// group.
void supervise(Guard& guard, std::span<Capture> streams, const ChildScope& scope, Deadline deadline,
               bool end_when_full, ChildStatus& status) {
  for (;;) {
    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    for (const Capture& stream : streams) fds[count++] = {stream.fd(), POLLIN, 0};
    const std::size_t report_at = count;
    fds[count++] = {guard.report_fd(), POLLIN, 0};
    const std::size_t stop_at = count;
    fds[count++] = {scope.stop ? scope.stop->fd() : -1, POLLIN, 0};

    const int timeout = poll_timeout(deadline);
    // A poll that fails leaves nothing to wait with: the run is given up like a stopped one.
    const bool failed = retry_eintr([&] { return poll(fds.data(), count, timeout); }) < 0;
    if (failed || fds[stop_at].revents != 0) {
      guard.end_group();
      status.stopped = true;
      return;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (fds[i].revents != 0) streams[i].read_some();
    }
    if (end_when_full &&
        std::any_of(streams.begin(), streams.end(), [](const Capture& s) { return s.full(); })) {
      guard.end_group();
      status.overflowed = true;
      return;
    }
    if (fds[report_at].revents != 0) {
      guard.take_report(status);
      // The run is over, whatever still holds the pipes.
      for (Capture& stream : streams) stream.read_available();
      return;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      guard.end_group();
      status.timed_out = true;
      // What it wrote up to its end tells why it took so long.
      for (Capture& stream : streams) stream.read_available();
      return;
    }
  }
}

// Waits for the command under the guard `pid` as supervise does. What the command left running
// goes to the owner's groups, or, with no owner, is ended before this returns.
void run_to_end(pid_t pid, UniqueFd report, std::span<Capture> streams, const ChildScope& scope,
                const CaptureLimits& limits, ChildStatus& status) {
  ProcessGroups unowned;
  ProcessGroups& groups = scope.groups ? *scope.groups : unowned;
  Guard guard(pid, std::move(report));
  supervise(guard, streams, scope, limits.deadline, limits.end_when_full, status);
  const bool group_ended = status.stopped || status.timed_out || status.overflowed;
  if (!group_ended) groups.adopt(pid, guard.stays());
}

}  // namespace

bool ChildStatus::succeeded() const {
  return !start_error && !stopped && !timed_out && !overflowed && WIFEXITED(wait_status) &&
         WEXITSTATUS(wait_status) == 0;
}

CapturedRun run_capture(const std::vector<std::string>& argv, const ChildScope& scope,
                        const CaptureLimits& limits) {
  CapturedRun run;
  Pipe out;
  Pipe err;
  Pipe report;
  for (Pipe* pipe : {&out, &err, &report}) {
    if (int error = open_pipe(*pipe); error != 0) {
      run.status.start_error = error;
      return run;
    }
  }

  pid_t pid = -1;
  {
    SpawnSetup setup;
    setup.dup_onto(out.write.get(), 1);
    setup.dup_onto(err.write.get(), 2);
    if (int error = setup.spawn(argv, report.write.get(), pid); error != 0) {
      run.status.start_error = error;
      return run;
    }
  }
  // Only the child may hold the writing ends, or the streams would never end.
  out.write.reset();
  err.write.reset();
  report.write.reset();
  std::array<Capture, 2> streams{Capture(std::move(out.read), run.out, limits.cap),
                                 Capture(std::move(err.read), run.err, limits.cap)};
  run_to_end(pid, std::move(report.read), streams, scope, limits, run.status);
  run.out_full = streams[0].full();
  run.err_full = streams[1].full();
  return run;
}

ChildStatus run_inherit(const std::vector<std::string>& argv, const ChildScope& scope) {
  ChildStatus status;
  Pipe report;
  if (int error = open_pipe(report); error != 0) {
    status.start_error = error;
    return status;
  }
  pid_t pid = -1;
  {
    SpawnSetup setup;
    if (int error = setup.spawn(argv, report.write.get(), pid); error != 0) {
      status.start_error = error;
      return status;
    }
  }
  report.write.reset();
  run_to_end(pid, std::move(report.read), {}, scope, {}, status);
  return status;
}

}  // namespace vindle
