#include "modules/ssh_fetch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "util/fd.hpp"

extern char** environ;

namespace vindle::modules {

namespace {

// Owns the attribute objects posix_spawn needs.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the errno of the first step that failed.
  int prepare(int out_fd, int err_fd) {
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (int e = posix_spawnattr_setsigmask(&attr_, &empty)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attr_, &all)) return e;
    if (int e = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
      return e;
    if (int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO)) return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO)) return e;
    // Our descriptors are close-on-exec already; this also covers any a library opened without.
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

int make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return 0;
}

// Reads both pipes until each reaches end of file (or fails), keeping at most `cap` bytes each.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err,
           std::size_t cap) {
  std::array<char, 4096> buffer;
  std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (retry_eintr([&] { return ::poll(fds.data(), fds.size(), -1); }) < 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n =
          retry_eintr([&] { return ::read(fds[i].fd, buffer.data(), buffer.size()); });
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        continue;
      }
      std::string& sink = *sinks[i];
      const std::size_t room = cap - sink.size();
      sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
    }
  }
}

}  // namespace

SshRun run_ssh_child(const std::vector<std::string>& argv, std::size_t output_cap) {
  SshRun run;
  Pipe out;
  Pipe err;
  if ((run.spawn_error = make_pipe(out)) != 0) return run;
  if ((run.spawn_error = make_pipe(err)) != 0) return run;

  SpawnSetup setup;
  if ((run.spawn_error = setup.prepare(out.write.get(), err.write.get())) != 0) return run;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  run.spawn_error =
      ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
  if (run.spawn_error != 0) return run;

  // Only the child may hold the write ends, or the reads below would never see end of file.
  out.write.reset();
  err.write.reset();
  int status = 0;
  const auto reap = [&] {
    // Closing before the wait lets a child that still writes get EPIPE instead of blocking.
    out.read.reset();
    err.read.reset();
    return retry_eintr([&] { return ::waitpid(pid, &status, 0); }) == pid;
  };
  try {
    drain(out.read, err.read, run.out, run.err, output_cap);
  } catch (...) {
    reap();  // every child is reaped, also when collecting its output failed
    throw;
  }
  if (reap()) run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace vindle::modules
