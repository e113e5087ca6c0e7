#pragma once

#include <stdexcept>
#include <string>

namespace vindle::ctl {

// A failed run. The message is the one line shown after "Error: "; causes are never appended.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's description of `err` followed by " (os error N)".
Failure os_failure(int err);

}  // namespace vindle::ctl
