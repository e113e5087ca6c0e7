#pragma once

// A wake-up that poll() can wait on (an eventfd): one side notifies, the other waits until the
// descriptor is readable and drains it. Notifying is async-signal-safe.

#include "util/fd.hpp"

namespace vindle {

class EventFd {
 public:
  // Throws Error with the system's description when no descriptor can be had.
  EventFd();

  // Readable from a notify until the next drain.
  int fd() const { return fd_.get(); }
  void notify() const noexcept { notify(fd_.get()); }
  // The same on a bare descriptor number, for signal handlers, which reach only static storage.
  static void notify(int fd) noexcept;
  // Makes the descriptor unreadable until the next notify.
  void drain() const noexcept;

 private:
  UniqueFd fd_;
};

}  // namespace vindle
