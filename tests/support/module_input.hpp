#pragma once

// A module updated the way the main loop updates it: input that has reached the module's own
// descriptor is taken first, then the module is updated.
//
//   EXPECT_TRUE(test::update_as_daemon(module));

#include <poll.h>

#include "modules/module.hpp"

namespace vindle::test {

// Takes the module's input when its descriptor is readable now (a hang-up counts), without
// waiting, then updates it.
inline bool update_as_daemon(modules::Module& module) {
  pollfd input{module.input_fd(), POLLIN, 0};
  if (input.fd >= 0 && ::poll(&input, 1, 0) > 0) module.take_input();
  return module.update();
}

}  // namespace vindle::test
