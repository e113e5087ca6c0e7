#pragma once

// Runs other programs from any thread: found through PATH, with standard input from /dev/null,
// no descriptor of ours but 0-2, an empty signal mask and every signal at its default
// disposition (the daemon ignores SIGPIPE; its children must not). Every child is waited for.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vindle {

// How a child ended.
struct ChildStatus {
  // The errno that kept the program from starting; nothing when it ran.
  std::optional<int> start_error;
  // The status waitpid reported when it ran.
  int wait_status = 0;

  // True when the program ran and exited with status 0.
  bool succeeded() const;
};

// A finished child and what it wrote.
struct CapturedRun {
  ChildStatus status;
  std::string out;  // at most the cap given to run_capture
  std::string err;  // at most the cap given to run_capture
};

// What run_capture keeps of each stream by default.
inline constexpr std::size_t kCaptureCap = std::size_t{1} << 20;

// Runs `argv` to its end, capturing standard output and standard error. Of each stream the first
// `cap` bytes are kept and the rest is read and dropped, so a chatty child neither blocks on a
// full pipe nor grows our memory. Blocks until the child has ended and closed both streams.
CapturedRun run_capture(const std::vector<std::string>& argv, std::size_t cap = kCaptureCap);

// Runs `argv` to its end with our standard output and standard error.
ChildStatus run_inherit(const std::vector<std::string>& argv);

}  // namespace vindle
