#pragma once

#include <chrono>
#include <functional>

namespace vindle::test {

// Checks `condition` every few milliseconds until it holds or `timeout` passes; returns its last
// value. For state that another process or connection changes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vindle::test
