/*
 * Polls a condition every 10 ms against a steady-clock deadline.
 */
#include "support/wait.hpp"

#include <thread>

namespace vindle::test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    // Checked once more, so a condition met since the check above still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vindle::test
