#pragma once

#include "response.hpp"

namespace vindle::ctl {

// Prints what the daemon answered and returns the exit status: "OK" or the data as indented
// JSON on standard output with 0, or "Error: " and the daemon's error on standard error with 1.
// Throws Failure when standard output cannot be written.
int print_outcome(const IpcResponse& response);

}  // namespace vindle::ctl
