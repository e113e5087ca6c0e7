#pragma once

namespace vindle::daemon {

// The daemon body: start-up, main loop and orderly end. Throws vindle::Error when the daemon
// ends on an error; by then every resource, the PID file included, has been released.
void run();

}  // namespace vindle::daemon
