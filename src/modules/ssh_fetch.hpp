#pragma once

// Runs one ssh child to its end and collects what it printed, for the remote status module's
// fetch thread.

#include <cstddef>
#include <string>
#include <vector>

namespace vindle::modules {

// What one ssh run gave.
struct SshRun {
  int spawn_error = 0;     // errno when the program could not be started; nothing else is set then
  bool succeeded = false;  // exited with status 0 (not killed by a signal)
  std::string out;         // standard output, at most the cap
  std::string err;         // standard error, at most the cap
};

// Starts `argv` (argv[0] looked up in PATH unless it holds a "/") with standard input from
// /dev/null, an empty signal mask, every signal at its default disposition and no descriptor of
// ours but the two output pipes. Reads both pipes until the child closes them, keeping at most
// `output_cap` bytes of each (the rest is drained and dropped so the child never blocks), then
// reaps the child. Blocks until then: call it on a thread of its own.
SshRun run_ssh_child(const std::vector<std::string>& argv, std::size_t output_cap);

}  // namespace vindle::modules
