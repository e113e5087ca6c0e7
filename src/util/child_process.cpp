#include "util/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "util/fd.hpp"

extern char** environ;

namespace vindle {

namespace {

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
    keep(posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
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

  // Starts `argv`; the errno of a failure (of the set-up, or of the start itself).
  int spawn(const std::vector<std::string>& argv, pid_t& pid) {
    // Our descriptors are opened close-on-exec; closing everything above 2 also covers those
    // that a library opened without the flag.
    keep(posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
    if (error_ != 0) return error_;
    if (argv.empty()) return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return posix_spawnp(&pid, args[0], &actions_, &attributes_, args.data(), environ);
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

int wait_for(pid_t pid) {
  int status = 0;
  retry_eintr([&] { return waitpid(pid, &status, 0); });
  return status;
}

// Reads both streams until each reaches its end, keeping at most `cap` bytes of each.
void drain(const UniqueFd& out_fd, const UniqueFd& err_fd, std::string& out, std::string& err,
           std::size_t cap) {
  std::array<pollfd, 2> polls{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 16384> buffer;
  int open = 2;
  while (open > 0) {
    if (retry_eintr([&] { return poll(polls.data(), polls.size(), -1); }) < 0) return;
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t n =
          retry_eintr([&] { return read(polls[i].fd, buffer.data(), buffer.size()); });
      if (n > 0) {
        std::string& sink = *sinks[i];
        const std::size_t room = cap - sink.size();
        sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
      } else {
        // The end of the stream, or an error that reading again would only repeat.
        polls[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

bool ChildStatus::succeeded() const {
  return !start_error && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

CapturedRun run_capture(const std::vector<std::string>& argv, std::size_t cap) {
  CapturedRun run;
  Pipe out;
  Pipe err;
  if (int error = open_pipe(out); error != 0) {
    run.status.start_error = error;
    return run;
  }
  if (int error = open_pipe(err); error != 0) {
    run.status.start_error = error;
    return run;
  }

  pid_t pid = -1;
  {
    SpawnSetup setup;
    setup.dup_onto(out.write.get(), 1);
    setup.dup_onto(err.write.get(), 2);
    if (int error = setup.spawn(argv, pid); error != 0) {
      run.status.start_error = error;
      return run;
    }
  }
  // Only the child may hold the writing ends, or the streams would never end.
  out.write.reset();
  err.write.reset();
  drain(out.read, err.read, run.out, run.err, cap);
  // Should reading have stopped early, a child still writing gets EPIPE instead of blocking.
  out.read.reset();
  err.read.reset();
  run.status.wait_status = wait_for(pid);
  return run;
}

ChildStatus run_inherit(const std::vector<std::string>& argv) {
  ChildStatus status;
  pid_t pid = -1;
  SpawnSetup setup;
  if (int error = setup.spawn(argv, pid); error != 0) {
    status.start_error = error;
    return status;
  }
  status.wait_status = wait_for(pid);
  return status;
}

}  // namespace vindle
