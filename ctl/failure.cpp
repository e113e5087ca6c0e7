/*
 * Formats a caller-supplied errno value, so 2 ends in "(os error 2)".
 */
#include "failure.hpp"

#include <cstring>

namespace vindle::ctl {

Failure os_failure(int err) {
  return Failure(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace vindle::ctl
