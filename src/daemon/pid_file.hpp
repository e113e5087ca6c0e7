#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vindle::daemon {

// "vindle.pid" in XDG_RUNTIME_DIR when that holds an absolute path, else in /tmp. Reads the
// environment on every call.
std::string pid_file_path();

// Parses the content of a PID file: trimmed text holding a signed 32-bit decimal number.
// Throws Error with the reason when it does not parse.
std::int32_t parse_pid(std::string_view text);

// Fails when the PID file names a live process; removes a stale file. A file that is a symlink,
// not a regular file, or owned by another user is refused rather than followed.
void check_existing_daemon();

// Writes our own process id and a newline, never through a symlink.
void write_pid_file();

// Removes the PID file when destroyed; a failure only warns.
class PidGuard {
 public:
  PidGuard() = default;
  ~PidGuard();
  PidGuard(const PidGuard&) = delete;
  PidGuard& operator=(const PidGuard&) = delete;
};

}  // namespace vindle::daemon
