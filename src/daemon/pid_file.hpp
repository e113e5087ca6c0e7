#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace vindle::daemon {

// "vindle.pid" in XDG_RUNTIME_DIR when that holds an absolute path, else in our own directory in
// /tmp (private_tmp_dir). Reads the environment on every call.
std::string pid_file_path();

// What a start refused because another daemon runs ends with: "vindle daemon already running
// (PID {}). If this is incorrect, remove {}", with the file that told it so.
Error already_running(std::int32_t pid, const std::string& path);

// Parses the content of a PID file: trimmed text holding a signed 32-bit decimal number.
// Throws Error with the reason when it does not parse.
std::int32_t parse_pid(std::string_view text);

struct PidFileOptions {
  // How long a start waits for a daemon that holds the PID file's lock to name a live process in
  // it: one that started at the same moment is about to publish its PID.
  std::chrono::milliseconds holder_wait{1000};
  // Called once the check has passed, with every lock we need held, just before our PID file
  // takes its place. Tests start a rival daemon from here.
  std::function<void()> before_publish;
};

// The daemon's PID file, held under an exclusive lock (flock) for as long as the guard lives: of
// all the daemons of one user that start, only one gets past acquire().
class PidGuard {
 public:
  // Fails when another daemon holds the PID file, or when it names a live process; replaces a
  // stale one. Looking for a running daemon and writing our process id is one step: the file
  // appears with our id already in it and already locked. A file that is a symlink, not a
  // regular file, or owned by another user is refused rather than followed. Our directory in
  // /tmp is made when missing and refused when it is not private (make_private_dir).
  static PidGuard acquire(const PidFileOptions& options = {});

  // Removes the file if it still is ours and holds our id; anything else only warns.
  ~PidGuard();
  PidGuard(PidGuard&&) noexcept = default;
  PidGuard& operator=(PidGuard&&) = delete;

 private:
  PidGuard(UniqueFd locked, std::string path)
      : locked_(std::move(locked)), path_(std::move(path)) {}

  UniqueFd locked_;  // the file we published; closing it releases the lock
  std::string path_;
};

}  // namespace vindle::daemon
