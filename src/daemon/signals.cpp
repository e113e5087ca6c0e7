#include "daemon/signals.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "util/error.hpp"

namespace vindle::daemon {
namespace {

struct Watched {
  int signo;
  const char* log_line;
  DaemonSignal result;
};
constexpr Watched kWatched[] = {
    {SIGTERM, "Received SIGTERM", DaemonSignal::Terminate},
    {SIGINT, "Received SIGINT", DaemonSignal::Terminate},
    {SIGHUP, "Received SIGHUP", DaemonSignal::Reload},
};

// A signal handler can only reach static storage. These are touched with lock-free atomics and
// write(2) only, which is what is safe inside a handler.
std::atomic<bool> g_pending[3];
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_signal(int signo) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (kWatched[i].signo == signo) g_pending[i].store(true);
  }
  const int fd = g_wake_fd.load();
  if (fd >= 0) EventFd::notify(fd);
}

}  // namespace

SignalHandler::SignalHandler()
    : wake_(with_context("Failed to create signal wake-up descriptor", [] { return EventFd(); })) {
  for (auto& p : g_pending) p.store(false);
  g_wake_fd.store(wake_.fd());
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const auto& w : kWatched) {
    if (::sigaction(w.signo, &action, nullptr) != 0) {
      const int err = errno;
      for (const auto& undo : kWatched) {
        if (undo.signo == w.signo) break;
        std::signal(undo.signo, SIG_DFL);
      }
      g_wake_fd.store(-1);
      throw os_error(fmt::format("Failed to register handler for signal {}", w.signo), err);
    }
  }
  spdlog::debug("Signal handlers registered");
}

SignalHandler::~SignalHandler() {
  // The handlers stay installed: a signal after the loop stopped waiting has no effect.
  g_wake_fd.store(-1);
}

namespace {

bool any_pending() {
  for (const auto& p : g_pending) {
    if (p.load()) return true;
  }
  return false;
}

}  // namespace

bool SignalHandler::pending(bool woken) const {
  if (any_pending()) return true;
  if (!woken) return false;
  // A handler raises its flag before it writes the wake-up, so try_recv may have taken the flag
  // of a signal whose wake-up came after it. Left alone, that wake-up keeps the descriptor
  // readable with nothing to take, and poll() returns at once on every pass. Cleared here, then
  // the flags are looked at again: a signal that arrives meanwhile is still seen.
  wake_.drain();
  return any_pending();
}

bool SignalHandler::terminate_pending() {
  for (std::size_t i = 0; i < 3; ++i) {
    if (kWatched[i].result == DaemonSignal::Terminate && g_pending[i].load()) return true;
  }
  return false;
}

std::optional<DaemonSignal> SignalHandler::try_recv(std::uint32_t start) {
  wake_.drain();
  for (std::uint32_t k = 0; k < 3; ++k) {
    const auto i = (start + k) % 3;
    if (g_pending[i].exchange(false)) {
      spdlog::debug(kWatched[i].log_line);
      // Others still pending must keep the descriptor readable for the next pass.
      if (any_pending()) wake_.notify();
      return kWatched[i].result;
    }
  }
  return std::nullopt;
}

}  // namespace vindle::daemon
