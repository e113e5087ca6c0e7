#pragma once

#include <cstdint>
#include <optional>

#include "util/event_fd.hpp"

namespace vindle::daemon {

enum class DaemonSignal { Terminate, Reload };

// Turns SIGTERM, SIGINT and SIGHUP into values the main loop waits for. Registering replaces the
// signals' default actions for the rest of the process. Deliveries of one signal that nobody has
// taken yet merge into one.
class SignalHandler {
 public:
  SignalHandler();  // throws Error when a handler cannot be installed
  ~SignalHandler();
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

  // Readable while a signal may be pending; for poll().
  int fd() const { return wake_.fd(); }
  // True when some signal is pending. `woken` says that poll() found the descriptor readable:
  // when no signal is pending, that leftover wake-up is then cleared, so the descriptor becomes
  // readable again only with a new signal. Without it nothing is read: the flags alone answer,
  // which costs no system call on a pass where the descriptor stayed quiet.
  bool pending(bool woken = false) const;
  // Takes one pending signal, scanning SIGTERM, SIGINT, SIGHUP cyclically from `start` (0..2,
  // chosen at random by the caller); the others stay pending. Nothing pending: nullopt.
  std::optional<DaemonSignal> try_recv(std::uint32_t start);

  // True while a SIGTERM or SIGINT is pending: the daemon is about to end. Safe to ask from the
  // main thread at any moment, also before a handler exists (false then).
  static bool terminate_pending();

 private:
  EventFd wake_;
};

}  // namespace vindle::daemon
