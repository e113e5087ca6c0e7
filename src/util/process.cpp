/*
 * Sets how the process meets a broken pipe and how it ends.
 */
#include "util/process.hpp"

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "util/sanitizers.hpp"

namespace vindle {

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void exit_now(int status) {
  if (auto logger = spdlog::default_logger()) logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // Comes after the flushes, since a leak found here ends the process before _Exit.
  sanitizers::check_leaks();
  std::_Exit(status);
}

}  // namespace vindle
